# The environment of every test run and benchmark run: headless, and never through a
# proxy, since every server they talk to is on 127.0.0.1. One assignment a line: ctest
# takes these lines as they are (tests/CMakeLists.txt), bench/bench.sh sources the file.
QT_QPA_PLATFORM=offscreen
no_proxy=*
http_proxy=
https_proxy=
HTTP_PROXY=
HTTPS_PROXY=
