// Counts the distinct physical pages that a set of processes maps: each frame
// once, however many of the processes (or mappings) share it. Pages in swap
// count once per swap slot. Needs root (page frame numbers are hidden
// otherwise).
//   distinct_pages PID...   prints "PID pages" per process, then "total pages"
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fcntl.h>
#include <unistd.h>

#define PRESENT (1ULL << 63)
#define SWAPPED (1ULL << 62)
#define PFN_MASK ((1ULL << 55) - 1)
#define CHUNK 65536

typedef struct {
  uint64_t *v;
  size_t n, cap;
} Frames;

static void push(Frames *f, uint64_t x) {
  if (f->n == f->cap) {
    f->cap = f->cap ? 2 * f->cap : 1 << 16;
    f->v = realloc(f->v, f->cap * sizeof *f->v);
    if (!f->v) {
      perror("realloc");
      exit(1);
    }
  }
  f->v[f->n++] = x;
}

static int compare(const void *a, const void *b) {
  uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
  return x < y ? -1 : x > y;
}

static size_t distinct(Frames *f, size_t from) {
  qsort(f->v + from, f->n - from, sizeof *f->v, compare);
  size_t count = 0;
  for (size_t i = from; i < f->n; ++i)
    if (i == from || f->v[i] != f->v[i - 1]) ++count;
  return count;
}

// Appends the frames of one process; returns 0 when it is gone.
static int collect(const char *pid, Frames *f) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%s/smaps", pid);
  FILE *smaps = fopen(path, "r");
  snprintf(path, sizeof path, "/proc/%s/pagemap", pid);
  int pagemap = open(path, O_RDONLY);
  if (!smaps || pagemap < 0) {
    if (smaps) fclose(smaps);
    if (pagemap >= 0) close(pagemap);
    return 0;
  }
  const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
  static uint64_t entries[CHUNK];
  char line[512];
  uint64_t start = 0, end = 0;
  while (fgets(line, sizeof line, smaps)) {
    uint64_t a, b;
    unsigned long rss;
    // A mapping's first line starts with its range; field names are never
    // "hex-hex".
    if (sscanf(line, "%" SCNx64 "-%" SCNx64, &a, &b) == 2) {
      start = a, end = b;
      continue;
    }
    // Mappings with nothing resident are skipped: some are reservations of
    // many gigabytes.
    if (sscanf(line, "Rss: %lu kB", &rss) != 1 || rss == 0) continue;
    for (uint64_t vpage = start / page; vpage < end / page;) {
      size_t want = (size_t)(end / page - vpage);
      if (want > CHUNK) want = CHUNK;
      ssize_t got = pread(pagemap, entries, want * 8, (off_t)(vpage * 8));
      if (got <= 0) break;
      size_t n = (size_t)got / 8;
      for (size_t i = 0; i < n; ++i) {
        if (entries[i] & PRESENT)
          push(f, entries[i] & PFN_MASK);
        else if (entries[i] & SWAPPED)
          push(f, SWAPPED | (entries[i] & PFN_MASK));
      }
      vpage += n;
    }
  }
  fclose(smaps);
  close(pagemap);
  return 1;
}

int main(int argc, char **argv) {
  Frames all = {0};
  for (int i = 1; i < argc; ++i) {
    size_t from = all.n;
    if (!collect(argv[i], &all)) continue;
    // Per process: its own distinct frames (sorting a slice leaves the total
    // unchanged).
    printf("%s %zu\n", argv[i], distinct(&all, from));
  }
  printf("total %zu\n", distinct(&all, 0));
  free(all.v);
  return 0;
}
