#pragma once
// Moved to tests/support; kept for the folders that still include it from here.
#include "support/async_test_support.h"
