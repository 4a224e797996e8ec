#include "distribution_run.h"

int RunDistribution() { return 0; }  // TODO
