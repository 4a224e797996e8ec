#include "distribution_run.h"

int main() { return RunDistribution(); }
