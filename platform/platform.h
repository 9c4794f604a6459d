#pragma once
// Our stand-in for the facilities of the old platform and its C library that
// Linux lacks or spells differently. Everything here is standard C++ and
// POSIX (and libcups, the spooler's client library); the window system and
// the other programs are reached only through their seams.
//
//   file_stream.h    text-mode buffered streams (CR LF on disk, LF inside),
//                    line pieces, temporary files
//   stream_descriptor.h, stream_buffer.h, line_pieces.h, line_scan.h
//                    what lies under them: the descriptor, the buffer and
//                    its slack, the piece and CR LF rules, the scanning
//                    ways (scalar, SSE2) behind one table
//   files.h          the drive root, the temporary directory, lock files
//                    (with their maker, stale ones taken over), mailbox
//                    files opened only when regular and through no link
//                    another user planted, file status, the clock and the
//                    time zone
//   pending_file.h   a file renamed into place only when complete (else
//                    removed), a job's lock and files released unless kept,
//                    a descriptor closed when its owner goes, a mark that a
//                    file is open here for other programs to see
//   dir_search.h     directory search with the old wildcard rules, probe_path
//   process.h        the end of the process, the file-size signal
//   printer_profile.h
//                    the system profile's printer keys, answered by the
//                    print spooler (CUPS); the default printer read from them
//   worker_threads.h an owner that waits for its worker threads
//   window_system.h  the seam to the window system: boxes, list, view,
//                    dialogs, posted requests; the silent window system
//   dde.h            the seam to the other programs' conversations: the
//                    DdeData record, the transport, what arrives
//   message_box.h    message boxes from the string table (data in
//                    resources/strings.txt, embedded at build time);
//                    text escaped for a terminal
//   resource_ids.h   (generated) the names of the string, dialog, control
//                    and command ids of the resource files in resources/

#include "platform/dde.h"
#include "platform/dir_search.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/pending_file.h"
#include "platform/printer_profile.h"
#include "platform/process.h"
#include "platform/resource_ids.h"
#include "platform/window_system.h"
#include "platform/worker_threads.h"
