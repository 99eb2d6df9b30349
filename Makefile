# korvo: build, test and run. Every target installs missing packages first.
PREFIX ?= /usr/local
BUILD_DIR ?= build
RELEASE_DIR ?= build-release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

FUZZ_SECONDS ?= 60
SOAK_MINUTES ?= 10

.PHONY: all deps build release run demo test sanitize sanitize-address sanitize-thread fuzz \
        soak bench install deb clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

release: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target korvo

run: release
	@./$(RELEASE_DIR)/korvo $(ARGS)

# Fake claude, codex and aider agents with growing transcripts in a temporary home, and korvo
# on them; quitting korvo ends the agents and removes the home.
demo: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target korvo korvo-demo
	@./$(RELEASE_DIR)/korvo-demo ./$(RELEASE_DIR)/korvo $(ARGS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (the korvo binary the
# end-to-end tests start included), then the threaded tests under ThreadSanitizer.
sanitize: sanitize-address sanitize-thread

sanitize-address: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_SANITIZE=address,undefined \
	  -DKORVO_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

sanitize-thread: deps
	@bash scripts/sanitize-thread build-tsan $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS seconds (FUZZ_TARGETS="a b" picks some); needs clang.
fuzz:
	@bash scripts/install-deps fuzz
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKORVO_BUILD_FUZZ=ON -DKORVO_SANITIZE=address,undefined -DKORVO_BUILD_TESTS=OFF \
	  -DKORVO_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# SOAK_MINUTES of 200 fake agents coming and going under korvo's NDJSON stream and screen:
# memory every 10 s and every snapshot checked for consistency.
soak: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVO_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS) --target korvo korvo-soak
	@./build-bench/bench/korvo-soak --minutes $(SOAK_MINUTES) build-bench/korvo

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVO_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS) --target benches
	@for b in build-bench/bench/bench_*; do echo "== $$b"; $$b || exit 1; done
	@for s in bench/*.sh; do echo "== $$s"; bash $$s build-bench/korvo || exit 1; done

install: release
	install -d $(DESTDIR)$(PREFIX)/bin
	install -m 755 $(RELEASE_DIR)/korvo $(DESTDIR)$(PREFIX)/bin/korvo
	install -d $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 644 man/korvo.1 $(DESTDIR)$(PREFIX)/share/man/man1/korvo.1

# The Debian package korvo_<version>_<arch>.deb, left in this directory:
# `sudo apt install ./korvo_*.deb`.
deb: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target korvo korvo-man
	@cd $(RELEASE_DIR) && cpack -G DEB >/dev/null
	@cp $(RELEASE_DIR)/korvo_*.deb .
	@ls korvo_*.deb

clean:
	rm -f korvo_*.deb
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) build-bench build-asan build-tsan build-fuzz
