/*
 * Holds the run's global settings; resetting restores each default value.
 */
#include "base/settings.h"

EncoderSettings settings;

void reset_settings() { settings = EncoderSettings{}; }
