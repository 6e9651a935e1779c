#include "tests/store/StoreFixture.h"
