# make demo: install what is missing, build, read the bundled sample frames.
# make test: install what is missing, build, run every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

DEB_PACKAGES = cmake make g++ pkg-config python3 \
	libpng-dev libjpeg62-turbo-dev libfreetype-dev \
	libavformat-dev libavcodec-dev libswscale-dev libavutil-dev \
	libgtest-dev libgmock-dev googletest libbenchmark-dev \
	clang libclang-rt-14-dev \
	fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 fonts-opendin fonts-roboto fonts-freefont-ttf fonts-urw-base35 fonts-droid-fallback \
	fonts-roboto-unhinted fonts-bebas-neue fonts-open-sans fonts-lato fonts-clear-sans fonts-noto-core \
	fonts-b612 fonts-karla fonts-cantarell fonts-go fonts-allerta fonts-adf-switzera fonts-adf-gillius \
	fonts-national-park fonts-oxygen fonts-league-spartan fonts-manrope fonts-jura fonts-mplus \
	fonts-sil-andika fonts-quicksand fonts-inter fonts-cabin

QORIM = $(BUILD)/tools/qorim/qorim

.PHONY: all deps build test demo eval bench sanitize tsan fuzz soak clean patterns install cross cross-deps

all: build

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing || exit 1; \
	  else \
	    echo "missing Debian packages; run as root:"; \
	    echo "  apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# "no plate" (exit 1) is a result, not a failure of the demo.
demo: build
	$(QORIM) read data/samples/*.jpg; rc=$$?; [ $$rc -le 1 ]
	@$(QORIM) eval data/samples --require-all > $(BUILD)/demo-eval.txt; rc=$$?; \
	  tail -n 1 $(BUILD)/demo-eval.txt; exit $$rc

eval: build
	bash tools/make_eval.sh $(BUILD)

# make install [PREFIX=/usr/local] [DESTDIR=stage]: the library, header,
# static archive, default package, the qorim command, CMake and pkg-config files.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

bench: build
	$(BUILD)/bench/qorim_bench

sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DQORIM_SANITIZE=ON -DQORIM_BUILD_BENCH=OFF
	cmake --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(JOBS)

# The engine built for 64-bit ARM (a phone's processor): its unit tests pass
# and it reads images with exactly the floats of the build here; the ARM
# programs run under qemu.
CROSS_PACKAGES = g++-aarch64-linux-gnu qemu-user libjpeg-turbo-progs
cross-deps: deps
	@$(MAKE) --no-print-directory deps DEB_PACKAGES="$(CROSS_PACKAGES)"

cross: cross-deps
	bash tests/cross/run.sh $(BUILD)-cross $(JOBS)

# The multi-threaded engine under ThreadSanitizer: the end-to-end reading
# tests, several recognition calls at once, the threaded plate search and
# the worker pool (its CPU accounts included).
# Any race report fails the run.
TSAN_RUN = TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp"
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORIM_MULTITHREAD=ON -DQORIM_TSAN=ON -DQORIM_BUILD_BENCH=OFF
	cmake --build $(BUILD)-tsan -j$(JOBS) --target test_interface test_platesearch test_foundation
	$(TSAN_RUN) $(BUILD)-tsan/tests/test_interface
	$(TSAN_RUN) $(BUILD)-tsan/tests/test_platesearch --gtest_filter='*Threaded*'
	$(TSAN_RUN) $(BUILD)-tsan/tests/test_foundation --gtest_filter='WorkerPool.*'

# Many frames of mixed sizes, with and without plates, through one process:
# fails when the resident memory grows after the warm-up. `make sanitize`
# runs it shorter under LeakSanitizer (the soak_leaks test).
SOAK_FRAMES ?= 10000
soak: build
	$(BUILD)/tests/soak/qorim_soak --frames $(SOAK_FRAMES)

# Coverage-guided fuzzing with libFuzzer (clang), FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORIM_FUZZ=ON -DQORIM_BUILD_TESTS=OFF -DQORIM_BUILD_BENCH=OFF
	cmake --build $(BUILD)-fuzz -j$(JOBS) --target fuzz_frame fuzz_image fuzz_package fuzz_reader
	for t in frame image package reader; do \
	  mkdir -p $(BUILD)-fuzz/corpus/$$t; \
	  $(BUILD)-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(BUILD)-fuzz/ $(BUILD)-fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# The default pattern package and the second reader beside it
# (data/README.md). The characters of the real plates of $(TRAIN_REAL) are
# cut by the face+fonts package (the plate typeface in data/plate-font/ and
# Debian-packaged fonts) built here first, never by the committed package,
# so that each rebuild gives the same bytes; they stay in
# $(PATTERN_BUILD)/train-chars. The second reader is trained from them; the
# package is the face+fonts one, or with PATTERN_REAL=1 the one taught the
# real characters first. Without $(TRAIN_REAL) both committed files are kept.
TRAIN_REAL ?= ../shared/train-real
PATTERN_BUILD = $(BUILD)/patterns
PATTERN_MISLABELS = data/train-real-mislabels.tsv
PATTERN_SEED ?= 1
PATTERN_PER_HEIGHT ?= 3
PATTERN_GLYPH_RENDERINGS ?= 64
PATTERN_BLOCKS ?= 48
PATTERN_KEEP_BELOW ?= 0.35
PATTERN_FACE_MAX_ENTRIES ?= 58000
PATTERN_VARIATIONS ?= 30
# 7.5 MiB of 36-byte entries, beside the second reader's weights within 8 MiB.
PATTERN_MAX_ENTRIES ?= 218000
# 1: the package taught the real characters first (with PATTERN_VARIATIONS
# copies each); 0: the face+fonts package, with the real characters in the
# second reader only. data/README.md gives the figures behind the default.
PATTERN_REAL ?= 0
PATTERN_TRAIN = $(QORIM) train --force --glyphs data/plate-font/solid --default-fonts \
	  --glyph-renderings $(PATTERN_GLYPH_RENDERINGS) --blocks $(PATTERN_BLOCKS) --seed $(PATTERN_SEED) \
	  --per-height $(PATTERN_PER_HEIGHT) --keep-below $(PATTERN_KEEP_BELOW)
patterns: build
	@if [ ! -f $(TRAIN_REAL)/labels.tsv ]; then \
	  echo "make patterns: $(TRAIN_REAL)/labels.tsv not found: the real characters cannot be cut;"; \
	  echo "make patterns: data/patterns/plates.pkg and plates.reader are kept as committed, not rebuilt"; \
	  exit 0; \
	fi; \
	set -e; \
	rm -rf $(PATTERN_BUILD); mkdir -p $(PATTERN_BUILD); \
	$(PATTERN_TRAIN) --out $(PATTERN_BUILD)/face-fonts.pkg --max-entries $(PATTERN_FACE_MAX_ENTRIES) \
	  > $(PATTERN_BUILD)/face-fonts.txt; \
	echo "make patterns: cutting the characters of $(TRAIN_REAL)"; \
	$(QORIM) eval $(TRAIN_REAL) --patterns $(PATTERN_BUILD)/face-fonts.pkg --save-chars $(PATTERN_BUILD)/train-chars \
	  --jobs 1 --images $(JOBS) > $(PATTERN_BUILD)/cut.txt 2> $(PATTERN_BUILD)/cut-warnings.txt; \
	grep "^saved" $(PATTERN_BUILD)/cut.txt; \
	tail -n +2 $(PATTERN_MISLABELS) | cut -f1 | sed 's/\.[^.]*$$//' | while read -r stem; do \
	  rm -f $(PATTERN_BUILD)/train-chars/*/"$$stem"-[0-9]*-[0-9]*.png; \
	done; \
	echo "make patterns: left out the plates of $$(tail -n +2 $(PATTERN_MISLABELS) | wc -l) frames listed in $(PATTERN_MISLABELS)"; \
	echo "make patterns: training the second reader"; \
	$(QORIM) train-reader --out data/patterns/plates.reader --force --chars $(PATTERN_BUILD)/train-chars \
	  --frames $(TRAIN_REAL) --seed $(PATTERN_SEED) --jobs $(JOBS) > $(PATTERN_BUILD)/reader.txt; \
	grep "^held out\|^wrote" $(PATTERN_BUILD)/reader.txt; \
	if [ "$(PATTERN_REAL)" = 1 ]; then \
	  $(PATTERN_TRAIN) --out data/patterns/plates.pkg --samples $(PATTERN_BUILD)/train-chars \
	    --variations $(PATTERN_VARIATIONS) --max-entries $(PATTERN_MAX_ENTRIES) > $(PATTERN_BUILD)/train.txt; \
	  tail -n 2 $(PATTERN_BUILD)/train.txt; \
	else \
	  cp $(PATTERN_BUILD)/face-fonts.pkg data/patterns/plates.pkg.temp; \
	  mv data/patterns/plates.pkg.temp data/patterns/plates.pkg; \
	  echo "make patterns: data/patterns/plates.pkg is the face+fonts package"; \
	fi

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
