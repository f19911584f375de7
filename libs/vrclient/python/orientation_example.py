"""Prints the head orientation: python3 orientation_example.py [PORT [COUNT]]."""
import sys
import time

import vrclient

port = int(sys.argv[1]) if len(sys.argv) > 1 else 8168
count = int(sys.argv[2]) if len(sys.argv) > 2 else 0  # 0: until Ctrl+C
client = vrclient.HubClient()
client.connect(port)
latest = []
printed, next_print = 0, 0.0
while client.poll(0.05, on_sample=latest.append,
                  on_helmet_event=lambda code: print("helmet event", code, flush=True)):
    if latest and time.monotonic() >= next_print:
        yaw, pitch, roll = vrclient.to_yaw_pitch_roll(latest[-1])
        print(f"yaw {yaw:7.2f}  pitch {pitch:7.2f}  roll {roll:7.2f}", flush=True)
        latest.clear()
        printed, next_print = printed + 1, time.monotonic() + 0.2
        if printed == count:
            break
