#!/bin/bash
# The guest's side of the virtual-machine pass: runs the host's commands, one at a time, from
# the second serial port (the host's channel) and answers each with its exit status; what a
# command prints goes to /share/cmd/ID.txt. "poweroff" ends it.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mkdir -p /share/cmd
stty -F /dev/ttyS1 raw -echo -echoe -echok -icrnl -onlcr
exec 3<>/dev/ttyS1
printf 'ready\n' >&3
while read -r -u 3 id command; do
  [[ $command == poweroff ]] && { printf 'done %s 0\n' "$id" >&3; break; }
  bash -c "$command" </dev/null >"/share/cmd/$id.txt" 2>&1
  printf 'done %s %s\n' "$id" "$?" >&3
done
