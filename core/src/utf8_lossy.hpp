#pragma once
#include "corv/utf8_lossy.hpp"
