#pragma once

#include <span>
#include <string>
#include <string_view>

// What the launcher decides about the elevated relaunch, from facts that the platform reads.

// What a relaunch through the system's elevation would give this process.
enum class Rights {
  administrator,  // it has them already
  elevatable,     // a relaunch can raise them: the system asks for consent or for credentials
  fixed,          // a relaunch would come back with these same rights
};

// Windows' elevation type of a token (TOKEN_ELEVATION_TYPE): a token without a linked one, or
// the full or the limited one of a linked pair.
enum class ElevationType { unlinked, full, limited };

// The rights of a Windows token: `elevated` its TokenElevation, `type` its TokenElevationType,
// `accountControl` whether User Account Control is on. Only an elevated token has them; the
// limited half of a pair gets the full one through the consent prompt; a token without a link
// (a standard user's) gets an administrator's through the credential prompt, which User
// Account Control alone shows: with it off, "runas" starts the program with the same token.
Rights rightsOfToken(bool elevated, ElevationType type, bool accountControl);

// Whether `arguments` (the program's, without its own name) are the mark of a relaunch: the
// launcher's own path `self`, which the relaunch passes as its parameters. Windows passes them
// unquoted, so a path with blanks arrives split at each run of blanks and tabs, as every
// command line is split; pkexec passes it as one argument.
bool isRelaunchMark(std::span<const std::string> arguments, std::string_view self);

// What the start sequence does when the launcher's folder is not writable.
enum class WhenNotWritable { relaunch, startAmbrelux };

// A relaunch only where it can raise the rights, and only from an instance that no relaunch
// started: one that came back without them would relaunch again, and again, each with a new
// console. The others start Ambrelux as they are.
WhenNotWritable whenNotWritable(Rights rights, bool relaunched);
