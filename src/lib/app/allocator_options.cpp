// jemalloc reads its options from this symbol before the first allocation.
//
// A save of a large company builds a whole new tree of millions of small
// values, and the page faults of that fresh memory were most of its time:
// on a 20,000-document company a save of changes spent more time in the
// kernel mapping 4 KiB pages than in the guards. Huge pages for the heap and
// for jemalloc's own metadata fault 512 times less often; where the system
// turns huge pages off, the option does nothing.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:always";
}
