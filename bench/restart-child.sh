#!/bin/sh
# A server stand-in for the restart benchmark: its first line carries the
# moment it started; it asks for a restart (exit 86) until $LIMIT starts are
# recorded in $STAMPS, noting the moment it exits, then stays up.
echo "start $(date +%s%N)" >> "$STAMPS"
echo "first line"
starts=$(grep -c '^start' "$STAMPS")
if [ "$starts" -ge "$LIMIT" ]; then exec sleep 1000; fi
sleep 0.05
echo "exit $(date +%s%N)" >> "$STAMPS"
exit 86
