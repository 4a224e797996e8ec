#!/bin/bash
# Configures the project one directory up into this build directory and builds
# it; any failing step fails the rebuild.
set -e
cmake -S .. -B . -G "Unix Makefiles"
make
