// The headers nearly every test file includes, compiled once per test binary
// (see korvel_test_optimisation): GoogleTest's header alone is three quarters
// of a test file's parsed text. Each test file still includes what it uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
