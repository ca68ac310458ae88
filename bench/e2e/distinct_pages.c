// Counts the distinct physical pages that a set of processes maps: each frame
// once, however many of the processes (or mappings) share it. Pages in swap
// count once per swap slot. Needs root (page frame numbers are hidden
// otherwise).
//   distinct_pages PID...   prints "PID pages" per process, then "total pages"
//   distinct_pages -d PID...  also, after each of those lines, "- KIND pages"
//     for KIND anon (private memory), file (mapped files) and shmem (shared
//     memory: memfd, /dev/shm, SysV), and per process "- map KIND pages PATH"
//     for each mapping's path ("[anon]" for unnamed memory) and kind, and
//     "- file_in_large_folios pages" (the file pages in folios over a page)
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fcntl.h>
#include <unistd.h>

#define PRESENT (1ULL << 63)
#define SWAPPED (1ULL << 62)
#define FILE_OR_SHARED (1ULL << 61)
#define PFN_MASK ((1ULL << 55) - 1)
#define CHUNK 65536

enum { ANON, FILE_PAGE, SHMEM, KINDS };
static const char *const KIND_NAMES[KINDS] = {"anon", "file", "shmem"};
#define COMPOUND_HEAD (1ULL << 15)
#define COMPOUND_TAIL (1ULL << 16)

// How many of the file pages sit in large folios: fault-around maps a cached
// folio whole, so this part of a process's size depends on how the page cache
// came to hold the file.
static int kpageflags = -1;
static size_t file_in_large_folios;

// A frame, the kind of page it holds and the mapping's path (an index into
// paths), so that the per-file counts see each frame once too.
typedef struct {
  uint64_t frame;
  uint32_t path;
  uint8_t kind;
} Entry;

typedef struct {
  Entry *v;
  size_t n, cap;
} Frames;

static char **paths;
static size_t path_count, path_cap;

static void *grow(void *v, size_t *cap, size_t size) {
  *cap = *cap ? 2 * *cap : 1 << 16;
  v = realloc(v, *cap * size);
  if (!v) {
    perror("realloc");
    exit(1);
  }
  return v;
}

static uint32_t path_index(const char *path) {
  for (size_t i = path_count; i-- > 0;)
    if (strcmp(paths[i], path) == 0) return (uint32_t)i;
  if (path_count == path_cap) paths = grow(paths, &path_cap, sizeof *paths);
  paths[path_count] = strdup(path);
  return (uint32_t)path_count++;
}

static void push(Frames *f, Entry e) {
  if (f->n == f->cap) f->v = grow(f->v, &f->cap, sizeof *f->v);
  f->v[f->n++] = e;
}

static int compare(const void *a, const void *b) {
  uint64_t x = ((const Entry *)a)->frame, y = ((const Entry *)b)->frame;
  return x < y ? -1 : x > y;
}

// Sorts the entries from `from` on and counts the distinct frames, in all and
// per kind; with per_path, also per path and kind.
static size_t distinct(Frames *f, size_t from, size_t kinds[KINDS], size_t *per_path) {
  qsort(f->v + from, f->n - from, sizeof *f->v, compare);
  size_t count = 0;
  file_in_large_folios = 0;
  for (size_t k = 0; k < KINDS; ++k) kinds[k] = 0;
  for (size_t i = from; i < f->n; ++i) {
    if (i != from && f->v[i].frame == f->v[i - 1].frame) continue;
    ++count;
    ++kinds[f->v[i].kind];
    uint64_t flags;
    if (kpageflags >= 0 && f->v[i].kind == FILE_PAGE && !(f->v[i].frame & SWAPPED) &&
        pread(kpageflags, &flags, 8, (off_t)(f->v[i].frame * 8)) == 8 &&
        (flags & (COMPOUND_HEAD | COMPOUND_TAIL)))
      ++file_in_large_folios;
    if (per_path) ++per_path[f->v[i].path * KINDS + f->v[i].kind];
  }
  return count;
}

static int is_shared_memory(const char *path) {
  return strncmp(path, "/memfd:", 7) == 0 || strncmp(path, "/dev/shm/", 9) == 0 ||
         strncmp(path, "/SYSV", 5) == 0 || strncmp(path, "[anon_shmem", 11) == 0 ||
         strncmp(path, "/dev/zero", 9) == 0;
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
  char line[4096];
  uint64_t start = 0, end = 0;
  uint32_t name = 0;
  int shared_memory = 0;
  while (fgets(line, sizeof line, smaps)) {
    uint64_t a, b;
    unsigned long rss;
    int offset = 0;
    // A mapping's first line starts with its range; field names are never
    // "hex-hex".
    if (sscanf(line, "%" SCNx64 "-%" SCNx64 " %*s %*s %*s %*s %n", &a, &b, &offset) == 2) {
      start = a, end = b;
      char *mapped = line + offset;
      mapped[strcspn(mapped, "\n")] = '\0';
      name = path_index(offset && *mapped ? mapped : "[anon]");
      shared_memory = is_shared_memory(mapped);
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
        const uint64_t e = entries[i];
        if (!(e & (PRESENT | SWAPPED))) continue;
        // A private copy of a file's page (relocations, written data) is
        // anonymous memory, though it sits in the file's mapping.
        const uint8_t kind = !(e & FILE_OR_SHARED) ? ANON : shared_memory ? SHMEM : FILE_PAGE;
        const uint64_t frame = (e & PRESENT) ? (e & PFN_MASK) : (SWAPPED | (e & PFN_MASK));
        push(f, (Entry){frame, name, kind});
      }
      vpage += n;
    }
  }
  fclose(smaps);
  close(pagemap);
  return 1;
}

static void print_kinds(const size_t kinds[KINDS]) {
  for (size_t k = 0; k < KINDS; ++k) printf("- %s %zu\n", KIND_NAMES[k], kinds[k]);
  if (kpageflags >= 0) printf("- file_in_large_folios %zu\n", file_in_large_folios);
}

int main(int argc, char **argv) {
  int detail = argc > 1 && strcmp(argv[1], "-d") == 0;
  if (detail) kpageflags = open("/proc/kpageflags", O_RDONLY);
  Frames all = {0};
  size_t kinds[KINDS];
  for (int i = 1 + detail; i < argc; ++i) {
    size_t from = all.n;
    if (!collect(argv[i], &all)) continue;
    // Per process: its own distinct frames (sorting a slice leaves the total
    // unchanged).
    size_t *per_path = detail ? calloc(path_count * KINDS, sizeof *per_path) : NULL;
    printf("%s %zu\n", argv[i], distinct(&all, from, kinds, per_path));
    if (detail) {
      print_kinds(kinds);
      for (size_t p = 0; p < path_count * KINDS; ++p)
        if (per_path[p]) printf("- map %s %zu %s\n", KIND_NAMES[p % KINDS], per_path[p], paths[p / KINDS]);
      free(per_path);
    }
  }
  printf("total %zu\n", distinct(&all, 0, kinds, NULL));
  if (detail) print_kinds(kinds);
  free(all.v);
  return 0;
}
