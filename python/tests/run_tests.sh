#!/bin/sh
# Runs the Python client's tests (CTest's python_client) with the first
# python3 of at least 3.9 that has pytest: a python3 of one's own ahead on
# PATH may lack the pytest that Debian's python3-pytest gives /usr/bin/python3.
# BKL52X_PYTHON names another interpreter to try first. Exit status 77
# (skipped) when there is none. Arguments go to pytest.
here=$(cd "$(dirname "$0")" && pwd)
for py in ${BKL52X_PYTHON:-} python3 /usr/bin/python3; do
  if command -v "$py" >/dev/null 2>&1 &&
     "$py" -c 'import sys, pytest; sys.exit(sys.version_info < (3, 9))' >/dev/null 2>&1; then
    cd "$here/.." || exit 1
    # The source tree's package and plugin, no installed copy; nothing
    # written into the source tree.
    PYTEST_DISABLE_PLUGIN_AUTOLOAD=1 PYTHONDONTWRITEBYTECODE=1 \
      exec "$py" -m pytest -p no:cacheprovider -ra tests "$@"
  fi
done
echo "python_client: skipped: no python3 (3.9 or later) with pytest (Debian: apt-get install python3-pytest)" >&2
exit 77
