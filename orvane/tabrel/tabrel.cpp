#include "orvane/tabrel/tabrel.h"
