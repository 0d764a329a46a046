# make run   builds the program alone (no tests) and runs it here (APP.TXT goes in this folder)
# make test  builds everything and runs every test
# make bench builds the program and prints the benchmark figures
# make web   builds the web page into build/web (part of the default build where npm is)

BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Added to every build's flags, the sanitized and the fuzz builds included
# (CI passes -DSBL_WERROR=ON).
EXTRA_CMAKE_FLAGS ?=
export EXTRA_CMAKE_FLAGS

.PHONY: all build run test test-packages unit-tests sanitized-tests fuzz valgrind tmux-tests web-tests bench web install clean

HAVE_NPM := $(shell command -v npm 2>/dev/null)

all: build $(if $(HAVE_NPM),web)

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(EXTRA_CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only the sbl target: a fresh clone reaches the first screen without
# building the tests and sbl-read first.
run:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(EXTRA_CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target sbl
	./$(BUILD)/sbl

# The whole suite: the tests, the same tests under the sanitizers, the
# fuzzers for a bounded time, one run under valgrind, the tmux tests and
# the web page in Chromium.
test: unit-tests sanitized-tests fuzz valgrind tmux-tests web-tests

# The Debian packages some tests use (tools/test_packages.sh says which).
test-packages:
	tools/test_packages.sh

# The packages first: the build looks for libxlsxwriter when it is configured.
unit-tests: test-packages build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitized-tests:
	$(MAKE) BUILD=build-sanitize CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug -DSBL_SANITIZE=address,undefined" unit-tests

fuzz:
	tests/fuzz/run.sh

valgrind: build
	tests/valgrind/run.sh $(BUILD)/sbl

tmux-tests: build
	tests/tmux/run.sh $(BUILD)/sbl

# The web page's telnet client under Node's test runner, and the page in
# Chromium against build/sbl behind socat and websockify (and nginx for
# TLS). First a check that make web leaves the source tree as it was: git
# status, ignored files included, is the same before and after.
web-tests: build test-packages
	@if command -v npm > /dev/null; then \
	    git status --porcelain --ignored > $(BUILD)/git-status-before-web 2> /dev/null; \
	    $(MAKE) --no-print-directory web && \
	    git status --porcelain --ignored > $(BUILD)/git-status-after-web 2> /dev/null && \
	    { cmp -s $(BUILD)/git-status-before-web $(BUILD)/git-status-after-web || \
	      { echo "make web wrote into the source tree (git status before, after):"; \
	        diff $(BUILD)/git-status-before-web $(BUILD)/git-status-after-web; exit 1; }; } && \
	    SBL="$(abspath $(BUILD))/sbl" SBL_WEB="$(abspath $(BUILD))/web" SBL_NPM="$(abspath $(WEB_NPM))" node --test web/test/; \
	else echo "web tests skipped: node and npm are not installed (tools/test_packages.sh installs them as root)"; fi

bench: build $(if $(HAVE_NPM),web)
	bench/run.sh $(BUILD)

# The web page: xterm.js, the test driver and the font maker from npm's lock
# file, installed under the build folder ($(WEB_NPM), which web/npm.mjs
# finds), then the page's files into $(BUILD)/web, with the VGA font made
# from Debian's console font where it can be had.
WEB_NPM = $(BUILD)/web-npm
$(WEB_NPM)/node_modules/.package-lock.json: web/package.json web/package-lock.json
	mkdir -p $(WEB_NPM)
	cp web/package.json web/package-lock.json $(WEB_NPM)/
	cd $(WEB_NPM) && npm ci --no-audit --no-fund

web: $(WEB_NPM)/node_modules/.package-lock.json
	SBL_NPM="$(abspath $(WEB_NPM))" node web/build.mjs $(BUILD)/web "$$(web/console_font.sh $(BUILD)/console-font)"

install: all
	cmake --install $(BUILD)

clean:
	rm -rf build build-*
