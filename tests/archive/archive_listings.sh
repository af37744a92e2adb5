#!/bin/bash
# placeholder
source "$ZQ_TESTS/lib.sh"
finish
