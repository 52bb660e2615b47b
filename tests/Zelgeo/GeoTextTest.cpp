#include <gtest/gtest.h>

#include "Zelgeo/Zelgeo.h"
