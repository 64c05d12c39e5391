#!/usr/bin/env bash
# Runs a test on its own virtual X display, for tests that drive real windows
# of the program from outside.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
