#!/usr/bin/env bash
# Runs the PEM key imports (encrypted keys with and without password) on a
# pseudo-terminal, the way a host started from a shell runs: OpenSSL's
# default password callback would prompt there ("Enter PEM pass phrase:")
# and block. The run must end in time, pass, and leave no prompt in the
# transcript, which stays in the build tree for inspection.
#
#   no-prompt.sh TEST_EXECUTABLE TRANSCRIPT [GTEST_FILTER [PROMPT_PATTERN]]
#
# The filter picks the tests that read keys (the client libraries' PEM key
# imports when none is given); the pattern is what a prompt would show
# ("pass phrase" when none is given; OpenSSL's PKCS#11 engine asks "Enter
# PKCS#11 token PIN for <label>:").
set -uo pipefail
exe=$1 transcript=$2 filter=${3:-'*ClientKey*ImportPem*'} prompt=${4:-pass phrase}
rm -f "$transcript"
timeout 60 script -qec "'$exe' --gtest_filter='$filter'" "$transcript" </dev/null
status=$?
if [[ $status -ne 0 ]]; then
    echo "no-prompt.sh: the key tests ended with status $status (124: time-out)" >&2
    exit 1
fi
if grep -qi -- "$prompt" "$transcript"; then
    echo "no-prompt.sh: a password prompt reached the terminal:" >&2
    grep -i -- "$prompt" "$transcript" >&2
    exit 1
fi
# "[  PASSED  ] 0 tests." is what a filter that matches nothing prints: at
# least one test must have run, and none may have failed or been skipped.
# On a terminal gtest colours its tags, so the colour codes go first.
results=$(sed 's/\x1b\[[0-9;]*m//g' "$transcript")
if ! grep -Eq '\[  PASSED  \] [1-9][0-9]* tests?\.' <<<"$results"; then
    echo "no-prompt.sh: no test ran" >&2
    exit 1
fi
if grep -Eq '\[  FAILED  \]|\[  SKIPPED \]' <<<"$results"; then
    echo "no-prompt.sh: a key test failed or was skipped" >&2
    exit 1
fi
