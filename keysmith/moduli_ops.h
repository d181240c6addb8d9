// keysmith -G and -T: the files the moduli runs work on, with the messages
// and exit statuses of the command line.
#pragma once

#include "settings.h"

// -G: sieves candidates into the moduli path; returns the exit status.
int run_generate_moduli(const KeysmithSettings& settings);
// -T: screens the candidates of the key path (standard input when none was
// given, or "-") into the moduli path; returns the exit status.
int run_screen_moduli(const KeysmithSettings& settings);
