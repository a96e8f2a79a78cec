#!/bin/bash
# Each folder of src/ includes only the folders below it, as the README's table says: a
# layer that reaches up (the records into the run, start-up into the sequence) fails here.
set -u
src="${1:?usage: layers_test.sh SRC_DIR}"
declare -A allowed=(
  [platform]=""
  [catalogue]=""
  [link]="platform"
  [xmodem]="link platform"
  [renesas]="link platform"
  [instrument]="link platform renesas xmodem"
  [records]="catalogue link platform"
  [run]="catalogue link platform records renesas"
  [upgrade]="catalogue instrument link platform records renesas run xmodem"
  [app]="catalogue link platform records renesas run"
  [ui]="app catalogue front platform records run upgrade"
  [front]="catalogue platform run"
  [station]="app catalogue front platform records run ui upgrade"
)
status=0
for dir in "$src"/*/; do
  layer=$(basename "$dir")
  if [[ ! -v allowed[$layer] ]]; then
    echo "src/$layer: a folder the table does not name"
    status=1
    continue
  fi
  while IFS=: read -r file included; do
    case " ${allowed[$layer]} " in *" $included "*) ;; *)
      echo "${file#"$src"/} includes $included/, which src/$layer may not"
      status=1 ;;
    esac
  done < <(grep -rHoE '^#include "[a-z_]+/' "$dir" | sed -E 's/#include "([a-z_]+)\//\1/' | awk -F: -v l="$layer" '$2 != l')
done
exit $status
