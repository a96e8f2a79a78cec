#!/bin/bash
# One run of the loader in the guest, in the share's folder RUN: what the host appends to
# RUN/in.txt is typed into it (the technician's answers), its output goes to RUN/out.txt and
# its exit status to RUN/rc.txt.
#   guest-run.sh RUN PROGRAM ARGS...
run=/share/$1
program=$2
shift 2
cd "$run" || exit 1
touch in.txt
# 9p gives no inotify: tail looks at the file five times a second.
"$program" "$@" < <(exec tail -s 0.2 ---disable-inotify -f in.txt) >out.txt 2>&1
echo $? >rc.txt.new
mv rc.txt.new rc.txt
