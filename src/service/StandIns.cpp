#include "service/StandIns.h"
