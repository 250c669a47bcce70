# The two commands of the README: `make demo` and `make test`. Each bootstraps what it needs.
PY_PREFIX ?= /opt/corvane/cpython-3.13t
PY        := $(PY_PREFIX)/bin/python3.13t
BUILD     ?= build
JOBS      ?= $(shell nproc)

.PHONY: all bootstrap build test test-sanitize demo clean

all: build

bootstrap:
	@CORVANE_PY_PREFIX=$(PY_PREFIX) scripts/bootstrap.sh

build: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCORVANE_PYTHON=$(PY) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Runs the native and the Python suites; fails if either fails.
test: build
	@rc=0; \
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || rc=1; \
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PY) -m pytest -q -p no:cacheprovider tests/python || rc=1; \
	exit $$rc

# The same suites against an ASan+UBSan build in build-asan/ (slower; not part of `make test`).
test-sanitize: bootstrap
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_PYTHON=$(PY) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@rc=0; \
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) || rc=1; \
	ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD="$$(g++ -print-file-name=libasan.so):$$(g++ -print-file-name=libubsan.so)" \
	  PYTHONPATH=$(CURDIR)/build-asan/python $(PY) -m pytest -q -p no:cacheprovider tests/python || rc=1; \
	exit $$rc

demo: build
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python:$(CURDIR)/tests $(PY) examples/demo.py

clean:
	rm -rf $(BUILD)
