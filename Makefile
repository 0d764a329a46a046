# make run   builds the program and runs it here (APP.TXT goes in this folder)
# make test  builds everything and runs every test
# make bench builds the program and prints the benchmark figures

BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Added to every build's flags, the sanitized and the fuzz builds included
# (CI passes -DSBL_WERROR=ON).
EXTRA_CMAKE_FLAGS ?=
export EXTRA_CMAKE_FLAGS

.PHONY: all build run test test-packages unit-tests sanitized-tests fuzz valgrind tmux-tests bench install clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(EXTRA_CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/sbl

# The whole suite: the tests, the same tests under the sanitizers, the
# fuzzers for a bounded time, one run under valgrind, and the tmux tests.
test: unit-tests sanitized-tests fuzz valgrind tmux-tests

# The Debian packages some tests use (tools/test_packages.sh says which).
test-packages:
	tools/test_packages.sh

unit-tests: build test-packages
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitized-tests:
	$(MAKE) BUILD=build-sanitize CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug -DSBL_SANITIZE=address,undefined" unit-tests

fuzz:
	tests/fuzz/run.sh

valgrind: build
	tests/valgrind/run.sh $(BUILD)/sbl

tmux-tests: build
	tests/tmux/run.sh $(BUILD)/sbl

bench: build
	bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf build build-*
