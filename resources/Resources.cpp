// The library that carries the program's icons and string tables as Qt
// resources; it has no code of its own.
