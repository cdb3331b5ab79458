# Entry points for people and CI. `make test` and `make demo` set up a fresh
# Debian machine themselves (apt-get, as root or through sudo).

BUILD_DIR   ?= build
JOBS        ?= $(shell getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# Debian packages the build and the tests need (cups brings cupsd for the
# tests under a private scheduler; texttopdf prints text in DejaVu Sans Mono).
PACKAGES = cmake make g++ pkg-config \
           libcups2-dev libcupsimage2-dev libcjson-dev \
           libgtest-dev libbenchmark-dev libssl-dev zlib1g-dev \
           libpng-dev libjpeg-dev cups cups-client cups-filters ghostscript \
           fonts-dejavu-core libpappl-dev cups-ipp-utils chromium

FUZZ_PACKAGES = clang libclang-rt-dev
# The filter benchmark's yardstick (ImageMagick's convert) and its timer; the
# printer application's peer (LPrint) for bench/peer_bench.sh, and lld, which
# links the measured application with its code in the order it runs.
BENCH_PACKAGES = imagemagick time lprint lld
FUZZ_SECONDS ?= 60

.PHONY: all deps build test demo install uninstall sanitize fuzz bench clean

all: build

# Installs whatever is missing; on a machine without dpkg the packages are
# left to the user (see README.md).
deps: PACKAGES_WANTED = $(PACKAGES)
fuzz-deps: PACKAGES_WANTED = $(FUZZ_PACKAGES)
bench-deps: PACKAGES_WANTED = $(BENCH_PACKAGES)
deps fuzz-deps bench-deps:
	@if ! command -v dpkg-query >/dev/null 2>&1; then \
	  echo "Not a Debian system: install CUPS, cJSON, GoogleTest and Google Benchmark yourself."; \
	  exit 0; \
	fi; \
	missing=""; \
	for p in $(PACKAGES_WANTED); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  sudo=""; [ "$$(id -u)" = 0 ] || sudo=sudo; \
	  echo "Installing:$$missing"; \
	  $$sudo apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The bundled label through CUPS's filter chain into the filter and the
# printer emulator: out/demo.bin, out/demo-page1.png and a summary. The build
# (of the filter and the emulator only) is quiet: its log goes to
# out/demo-build.log and is shown only when it fails, so that the summary is
# what one sees.
demo: deps
	@mkdir -p out
	@echo "Building the filter and the printer emulator (log: out/demo-build.log)..."
	@if ! { cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_WERROR=ON $(CMAKE_FLAGS) && \
	        cmake --build $(BUILD_DIR) -j $(JOBS) --target rastertoquill quill-emulate; } \
	      > out/demo-build.log 2>&1; then \
	  cat out/demo-build.log; \
	  echo "make demo: the build failed (log above, also in out/demo-build.log)" >&2; \
	  exit 1; \
	fi
	@echo
	@sh scripts/demo.sh $(BUILD_DIR)

# The filter into CUPS's filter directory, the PPD into its model directory
# (both as `cups-config` names them), the tools into the prefix's bin, the
# library with its headers and quill.pc; ldconfig when the library lands where
# the loader looks. Run as root (sudo make install). What it puts in place is
# recorded in $(BUILD_DIR)/installed.txt, and `make uninstall` removes exactly
# that.
install: build
	sh scripts/install.sh $(BUILD_DIR) $(BUILD_DIR)/installed.txt

uninstall:
	sh scripts/uninstall.sh $(BUILD_DIR)/installed.txt $(BUILD_DIR)/install_manifest.txt

# The whole test suite under AddressSanitizer and UBSan. Allocations too
# large to hold must come back null, as they do without the sanitizer.
sanitize: deps
	cmake -S . -B $(BUILD_DIR)-asan -DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE=ON -DQUILL_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-asan -j $(JOBS)
	cd $(BUILD_DIR)-asan && ASAN_OPTIONS=allocator_may_return_null=1 ctest --output-on-failure -j $(JOBS)

# Every libFuzzer target for FUZZ_SECONDS, from seeds made by the library.
# The page loop's target writes the printer stream to its standard output and
# page lines to its standard error, both closed for the run. libcups allocates
# a header's line size while reading it (up to 4 GiB, untouched): the limits
# let that through, and sizes beyond any memory come back null.
FUZZERS = huffman_receiver_fuzz printer_emulator_fuzz raster_page_loop_fuzz \
          reply_decoder_fuzz reply_envelope_fuzz base64_fuzz rgb2gray_fuzz \
          session_reply_fuzz printer_sim_fuzz picture_fuzz printer_app_raster_fuzz \
          quillctl_text_fuzz
fuzz: deps fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_DIR)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_FUZZERS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-fuzz -j $(JOBS)
	for f in $(FUZZERS); do mkdir -p $(BUILD_DIR)-fuzz/corpus/$$f; done
	$(BUILD_DIR)-fuzz/tests/fuzz/fuzz_seeds $(BUILD_DIR)-fuzz/corpus
	for f in $(FUZZERS); do \
	  ASAN_OPTIONS=allocator_may_return_null=1 $(BUILD_DIR)-fuzz/tests/fuzz/$$f -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=16384 -print_final_stats=1 -close_fd_mask=3 -malloc_limit_mb=4096 -rss_limit_mb=4096 \
	    $(BUILD_DIR)-fuzz/corpus/$$f || exit 1; \
	done

# Release build of the benchmarks; reports go to standard output.
bench: deps bench-deps
	cmake -S . -B $(BUILD_DIR)-bench -DCMAKE_BUILD_TYPE=Release -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	$(BUILD_DIR)-bench/bench/quill_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	sh bench/filter_bench.sh $(BUILD_DIR)-bench
	$(BUILD_DIR)-bench/bench/device_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	sh bench/link_bench.sh $(BUILD_DIR)-bench
	sh bench/label_time_bench.sh $(BUILD_DIR)-bench
	sh bench/printer_app_bench.sh $(BUILD_DIR)-bench
	sh bench/peer_bench.sh $(BUILD_DIR)-bench

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-asan $(BUILD_DIR)-fuzz
