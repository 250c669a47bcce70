# The two commands of the README: `make demo` and `make test`. Each bootstraps what it needs.
PY_PREFIX ?= /opt/corvane/cpython-3.13t
PY        := $(PY_PREFIX)/bin/python3.13t
BUILD     ?= build
JOBS      ?= $(shell nproc)

.PHONY: all bootstrap build test test-native test-python demo clean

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

demo: build
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python:$(CURDIR)/tests $(PY) examples/demo.py

clean:
	rm -rf $(BUILD)
