# The core sources that several fuzz targets compile, in groups that link on
# their own, so a source a group comes to need is added here once.
# Sourced by an area's fuzz script before it lists its sources.

# Unicode text functions; they need ICU.
core_text_sources=(core/text/icu_normalizers.cpp core/text/text.cpp core/text/unicode_properties.cpp)
core_text_libs=(-licui18n -licuuc -licudata)

# Files: descriptors, reads, writes, locks and scratch files.
core_file_sources=(core/file_error.cpp core/unique_fd.cpp core/file_io.cpp core/file_system.cpp
                   core/file_lock.cpp core/scratch_files.cpp)
