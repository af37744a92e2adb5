#!/bin/bash
# The code page tables in platform/console/codepage_tables.h are what
# scripts/make_codepages.py makes from Python's codecs today.
source "$ZQ_TESTS/lib.sh"
top=$(cd "$ZQ_TESTS/.." && pwd)
if python3 "$top/scripts/make_codepages.py" --check "$top/platform/console/codepage_tables.h"; then pass; else
  fail "platform/console/codepage_tables.h matches Python's cp437, cp850, cp852 and cp866"
fi
finish
