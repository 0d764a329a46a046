#!/usr/bin/env bash
# Installs the Debian packages the tests use beyond a fresh machine's own,
# when they are missing and this runs as root; otherwise says which are
# missing (the tests that need them are then skipped).
#   strace: the fault tests kill the program at chosen system calls with it
#   screen: the tmux suite runs the program inside GNU screen
#   inetutils-telnet: the tmux suite's real telnet client
#   libxlsxwriter-dev: sbl-read's --xlsx (found when the build is configured)
#   python3-openpyxl: the reader's tests read its workbooks back with it
#   gnumeric: its ssconvert opens the reader's CSV as a spreadsheet would
#   chromium, websockify, socat, fonts-dejavu-core: the web page's tests
#     (the page in Chromium, through websockify, to sbl behind socat); the
#     web bridge's unit names websockify, and verify looks for it
#   nginx, openssl: the web page over TLS (nginx in front of websockify, a
#     certificate made for the test)
#   nodejs, npm: the web page's build and tests, where no node is installed
#   openssh-server, openssh-client: the SSH recipes' tests run a private sshd
#   systemd: systemd-analyze checks the units offline, and
#     systemd-socket-activate starts the dedicated sshd for each connection
#   (socat also serves the telnet recipe's idle-limit test)
#   msmtp, python3-aiosmtpd: sbl-read --exec's mail recipe, sent with msmtp to
#     an SMTP receiver on the loopback
set -euo pipefail
need=(strace screen inetutils-telnet libxlsxwriter-dev python3-openpyxl gnumeric chromium websockify socat fonts-dejavu-core
      nginx openssl openssh-server openssh-client systemd msmtp python3-aiosmtpd)
command -v npm > /dev/null || need+=(nodejs npm)
missing=()
for package in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    { apt-get install -y -qq "${missing[@]}" || { apt-get update -qq && apt-get install -y -qq "${missing[@]}"; }; } \
        > /dev/null 2>&1 || echo "could not install ${missing[*]}: the tests needing them are skipped" >&2
else
    echo "the tests would use these Debian packages: ${missing[*]} (not root: the tests needing them are skipped)" >&2
fi
