"""Times requests on one keep-alive connection to a loopback server of
serve.py: the median of the second to the 21st, the first being the one
that opens the connection.

    /usr/bin/python3 keepalive_bench.py [SERVE.PY]
"""

import http.client
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    serve = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "serve.py")
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "index.yaml"), "w") as f:
            f.write("apiVersion: v1\nentries: {}\n")
        server = subprocess.Popen(
            [sys.executable, serve, "chart-repo", "--log", os.devnull, "--root", root], stdout=subprocess.PIPE, text=True
        )
        try:
            port = int(server.stdout.readline().split()[1])
            connection = http.client.HTTPConnection("127.0.0.1", port)
            times = []
            for _ in range(21):
                start = time.perf_counter()
                connection.request("GET", "/index.yaml")
                connection.getresponse().read()
                times.append(time.perf_counter() - start)
        finally:
            server.terminate()
            server.wait()
    print(f"median of requests 2 to 21: {statistics.median(times[1:]) * 1000:.2f} ms")


if __name__ == "__main__":
    main()
