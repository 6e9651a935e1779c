// Placeholder filled in with the tests against the local service.
