# Trafgram: `make run` and `make test` are all a newcomer needs.
JOBS    ?= $(shell nproc)
BUILD   ?= build
CMAKE_FLAGS ?=
PREFIX  ?= /usr/local

# Debian packages that `make run` needs; `make test` adds the tools its tests drive, and the
# other targets add their own.
PACKAGES := cmake make g++ pkg-config libmnl-dev libpng-dev zlib1g-dev qt6-base-dev libgl-dev \
            libgtest-dev googletest console-setup-linux fonts-dejavu-core libsnmp-dev \
            nlohmann-json3-dev libcap2-bin libglib2.0-dev libcurl4-openssl-dev \
            libxcb1-dev
# lintian and appstream check the package; pktstat is Debian's program of that name, which
# ours must install beside.
TEST_PACKAGES := iproute2 desktop-file-utils man-db dpkg-dev file xvfb lintian appstream pktstat \
                 python3-prometheus-client curl
# Packages whose install would start a system service. The tests start an instance of their
# own in a network namespace, so these go in with service starts forbidden.
SERVICE_PACKAGES := snmpd prometheus prometheus-node-exporter
BENCH_PACKAGES := libbenchmark-dev
# What bench/compare.sh runs beside the program: other graphers, and a display for Qt.
COMPARE_PACKAGES := nload bmon xvfb xauth procps iproute2 iputils-ping bsdutils iperf3 strace heaptrack
FUZZ_PACKAGES := clang libclang-rt-14-dev
FORMAT_PACKAGES := clang-format

.PHONY: help deps deps-format deps-test deps-services deps-bench deps-compare deps-fuzz build run test \
        test-sanitize fuzz bench-build bench compare format format-check clean install package images

help:
	@echo "make run            install what is missing, build, start the program"
	@echo "make test           install what is missing, build, run every test"
	@echo "make install        install under PREFIX (default /usr/local), or under DESTDIR/PREFIX"
	@echo "make package        build the Debian package $(BUILD)/trafgram_*.deb"
	@echo "make images         make the README's pictures in docs/images again, from the program"
	@echo "make test-sanitize  the tests under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"
	@echo "make fuzz           build the fuzz targets with clang and run each for FUZZ_SECONDS (default 60)"
	@echo "make bench          build and run the benchmarks"
	@echo "make compare        the program beside nload, bmon, trafgram-stat and the floor (bench/compare.sh)"
	@echo "make format         clang-format every source file"
	@echo "make format-check   fail on a source file that clang-format would change"
	@echo "make clean          remove the build folders"

# Installs only what is missing: as root with apt-get, otherwise through sudo; without
# either it says what is missing and how to install it. With a second argument, no service
# that the packages bring is started: a policy-rc.d that forbids it stands for the install,
# unless the machine has one of its own already.
define install
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "missing Debian packages:" $$missing; \
	  if [ "$$(id -u)" = 0 ]; then run=""; \
	  elif command -v sudo >/dev/null 2>&1; then run="sudo"; \
	  else echo "install them as root: apt-get install" $$missing; exit 1; fi; \
	  policy=""; \
	  if [ -n "$(2)" ] && [ ! -e /usr/sbin/policy-rc.d ]; then \
	    printf '#!/bin/sh\nexit 101\n' | $$run tee /usr/sbin/policy-rc.d >/dev/null && \
	    $$run chmod 755 /usr/sbin/policy-rc.d && policy=made; \
	  fi; \
	  $$run env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $$run env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; ok=$$?; \
	  [ -z "$$policy" ] || $$run rm -f /usr/sbin/policy-rc.d; \
	  [ $$ok = 0 ] || { echo "could not install them; as root: apt-get install" $$missing; exit 1; }; \
	fi
endef

deps:
	$(call install,$(PACKAGES))

deps-test: deps-services
	$(call install,$(TEST_PACKAGES))

deps-services:
	$(call install,$(SERVICE_PACKAGES),no-start)

deps-bench:
	$(call install,$(BENCH_PACKAGES))

deps-compare:
	$(call install,$(BENCH_PACKAGES) $(COMPARE_PACKAGES))

deps-fuzz:
	$(call install,$(FUZZ_PACKAGES))

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/trafgram

test: build deps-test
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Stripped, as a package's programs are. As root, the receive-mode helper also gets its
# group (trafgram, made when missing), mode 0750 and capability.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

package: build deps-test
	cd $(BUILD) && cpack -G DEB

images: build
	tools/make-images.sh $(BUILD) docs/images

test-sanitize: deps deps-test
	cmake -S . -B build-asan -DTG_SANITIZE=ON -DTG_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

FUZZ_SECONDS ?= 60
fuzz: deps deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTG_FUZZ=ON -DTG_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(basename $(notdir $(wildcard fuzz/*.cpp)))
	@for f in build-fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; \
	  corpus=fuzz/corpus/$$(basename $$f); mkdir -p build-fuzz/corpus-$$(basename $$f); \
	  echo "fuzzing $$f for $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build-fuzz/corpus-$$(basename $$f) $$( [ -d $$corpus ] && echo $$corpus ) || exit 1; \
	done

# Google Benchmark may have come after the build folder was set up, which then left the
# benchmarks out: set it up again, so that it is looked for once more.
bench-build: deps-bench deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

bench: bench-build
	./$(BUILD)/trafgram_bench

COMPARE_SECONDS ?= 20
compare: deps-compare bench-build
	BUILD=$(BUILD) SECONDS_EACH=$(COMPARE_SECONDS) bench/compare.sh
	BUILD=$(BUILD) SECONDS_EACH=$(COMPARE_SECONDS) bench/accuracy.sh

format: deps-format
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check: deps-format
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

deps-format:
	$(call install,$(FORMAT_PACKAGES))

clean:
	rm -rf build build-asan build-fuzz
