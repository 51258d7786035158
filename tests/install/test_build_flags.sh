#!/bin/bash
# A packager's flags, as dpkg-buildflags sets them, reach the compiler and
# the linker, and the build's own hardening does not override them.
#
#   test_build_flags.sh SOURCE_DIR
set -euo pipefail
source=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
CXXFLAGS="-O3 -DPACKAGER_CXXFLAGS" CPPFLAGS="-D_FORTIFY_SOURCE=3 -DPACKAGER_CPPFLAGS" \
    LDFLAGS="-Wl,--as-needed -Wl,-z,now" \
    cmake -S "$source" -B "$folder" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
python3 - "$folder" <<'PYTHON'
import json, re, sys
folder = sys.argv[1]
with open(f"{folder}/compile_commands.json") as f:
    commands = [c["command"] for c in json.load(f) if c["file"].endswith("src/main/main.cpp")]
assert len(commands) == 1, commands
command = commands[0]
for flag in ["-DPACKAGER_CXXFLAGS", "-DPACKAGER_CPPFLAGS"]:
    assert flag in command.split(), f"{flag} missing: {command}"
assert re.findall(r"(?<!\S)-O\S*", command)[-1] == "-O3", f"-O3 overridden: {command}"
assert re.findall(r"_FORTIFY_SOURCE\S*", command) == ["_FORTIFY_SOURCE=3"], command
with open(f"{folder}/CMakeFiles/prnconv.dir/link.txt") as f:
    link = f.read()
for flag in ["-Wl,--as-needed", "-Wl,-z,now"]:
    assert flag in link.split(), f"{flag} missing: {link}"
assert "-static-libstdc++" not in link, link
print("packager's flags reach the compiler and the linker")
PYTHON
