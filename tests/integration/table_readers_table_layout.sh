#!/usr/bin/env bash
# The readers of integration.table_readers on the table layout's files: the known
# table must come out the same, cell for cell, in every reader.
GLYPHMILL_LAYOUT=table exec bash "$2/tests/integration/table_readers.sh" "$@"
