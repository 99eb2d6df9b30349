# korvo: build, test and run. Every target installs missing packages first.
PREFIX ?= /usr/local
BUILD_DIR ?= build
RELEASE_DIR ?= build-release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build release run demo test bench install clean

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

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) build-bench
