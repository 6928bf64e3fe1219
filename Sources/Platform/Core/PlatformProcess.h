// Child processes with their standard input and output on one stream. The program is started
// directly with its arguments, never through a shell, so no character of the folder or the
// arguments is interpreted. A started child ends when this process ends, however it ends.
// The child's standard error goes apart, to a private unnamed file (in memory where the
// system has such files), so that what it says for people never mixes into the output its
// reader parses; processErrorText reads it back.
//
// The stream does not block: a read with nothing waiting returns no byte and sets the
// stream's error indicator (clear it with clearerr before the next read); the end of the
// child's output sets the end-of-file indicator. waitForStreamInput sleeps until a byte is
// there, so a reader never has to spin.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Starts `program` with the arguments `args` (argv[1] on) in the working folder `directory`
// (a relative program path is taken from that folder), with this process's environment
// plus `env` ("NAME=value" entries, each replacing a variable of the same name). Its standard
// input and output are the returned stream, opened for reading and writing; its standard
// error is kept for processErrorText (or, when no private file can be made, is this
// process's). Returns null when the stream or the process cannot be made, or the folder
// cannot be entered, or the program cannot be started (nothing is left running in those
// cases); `why`, when given, then receives the errno value that says why (0 on success).
FILE* openProcessStream(const std::string& directory, const std::string& program,
                        const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}, int* why = nullptr);

// Closes the stream and waits for its child to end. The stream is shut both ways first, so a
// child that still writes gets a broken pipe and one that reads finds the end, even where a
// copy of the descriptor is still open. Returns the child's wait status (as waitpid gives
// it), or -1 for a stream that openProcessStream did not return.
int closeProcessStream(FILE* stream);

// Waits at most `milliseconds` for the stream to have input or to reach its end; meant for
// after a read that found nothing (bytes already in the stream's buffer are not seen). Returns
// 1 when a read will find a byte or the end, 0 on time-out, -1 on an error or a null stream.
int waitForStreamInput(FILE* stream, int milliseconds);

// What the child has written on its standard error so far: at most the first 4096 bytes,
// as written. Empty when it wrote nothing, or for a null stream or one that
// openProcessStream did not return.
std::string processErrorText(FILE* stream);

// Stops reading the child's output at once: the child's next write to it fails (its
// standard output is a broken pipe), so a child that keeps writing ends without first
// filling the stream's buffer. Reads then find the end. Returns 0, or -1 for a null stream
// or when the stream cannot be shut.
int stopProcessOutput(FILE* stream);

// The stream's file descriptor, for a caller that waits on it together with other sources
// (-1 for a null stream).
int processStreamDescriptor(FILE* stream);

// Ends every child still running that openProcessStream started (SIGKILL), without waiting.
// Safe to call from any thread just before the process ends.
void endStartedProcesses();

// Closes the stream and makes sure its child has ended and let go of what it held (a serial
// port it opened exclusively): the child gets `graceMs` milliseconds to end by itself, then it
// is ended (SIGKILL) and waited for. What it wrote on its standard error, read after it has
// ended so that nothing of it is missed (at most the first 4096 bytes), goes to `errorText`
// when given. Returns the child's wait status (as waitpid gives it), or -1 for a stream that
// openProcessStream did not return (nothing is then closed).
int endProcessStream(FILE* stream, int graceMs, std::string* errorText);
