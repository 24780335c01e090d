#!/usr/bin/env bash
# Every option that ombrel-scan --help lists is completed by the bash completion and described
# in the man page; and the completion offers the record formats after --format.
#   check_scan_documents.sh OMBREL_SCAN COMPLETION MAN_PAGE_SOURCE
set -euo pipefail
scan=$1 completion=$2 page=$3

options=$("$scan" --help | grep -oE -- '(^|[ ,])--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z0-9-]+' | sort -u)
status=0
for option in $options; do
  grep -qe "$option\b" "$completion" || { echo "completion lacks $option" >&2; status=1; }
  grep -qe "\*$option\*" "$page" || { echo "man page lacks $option" >&2; status=1; }
done

# shellcheck source=/dev/null
source "$completion"
COMP_WORDS=(ombrel-scan --format "")
COMP_CWORD=2
_ombrel_scan
[ "${COMPREPLY[*]}" = "text jsonl csv" ] || { echo "--format completes to '${COMPREPLY[*]}'" >&2; status=1; }
COMP_WORDS=(ombrel-scan --qu)
COMP_CWORD=1
_ombrel_scan
[ "${COMPREPLY[*]}" = "--quiet" ] || { echo "--qu completes to '${COMPREPLY[*]}'" >&2; status=1; }
exit $status
