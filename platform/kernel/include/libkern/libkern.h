#pragma once
// The kernel's string and formatting routines (snprintf, strlen, strtoul, memset...).

#include <cstdio>
#include <cstdlib>
#include <cstring>
