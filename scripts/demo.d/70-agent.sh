#!/usr/bin/env bash
# The agent host runs the sample Lua application twice in the sandbox: the
# second run finds the setting the first one stored.
set -euo pipefail
work=$ZV_AGENT_ROOT/var/opt/zv_agent/agent
(umask 022; mkdir -p "$work")
lua_path="$PWD/apps/zva/sample/?.lua"
for run in 1 2; do
  echo "\$ zv_agent -w $work -l apps/zva/sample/?.lua -- hello world   (run $run)"
  build/bin/zv_agent -w "$work" -l "$lua_path" -- hello world
done
echo "\$ zv_agent -u 'apps/zva/sample/*_test.lua'"
build/bin/zv_agent -w "$work" -l "$lua_path" -u "$PWD/apps/zva/sample/*_test.lua"
