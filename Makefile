# The two commands of the README: `make run` and `make test`.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
WERROR  ?= 0
CMAKE_FLAGS = -DKARVOLD_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)

.PHONY: all build run test install uninstall bench clean

all: build

build:
	@scripts/ensure-deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# A station directory of its own, seeded with the help text, so that a local
# try-out leaves nothing in the source tree but station/ (which git ignores).
# Builds only what it runs: the karvold target, not the tests.
run:
	@scripts/ensure-deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target karvold
	@mkdir -p station
	@[ -e station/ostratst ] || cp docs/ostratst station/ostratst 2>/dev/null || true
	cd station && ../$(BUILD)/karvold

test:
	@scripts/ensure-deps test
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes exactly the files the last `make install` from $(BUILD) put there.
uninstall:
	scripts/uninstall $(BUILD)

bench:
	@scripts/ensure-deps bench
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DKARVOLD_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD)
