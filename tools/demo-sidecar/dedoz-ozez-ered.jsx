// Stand-in host script for demo runs; the real one ships with the core sidecar.
