// Microphone capture into the sliding sample window.
#include "sound/mic_obtainer.h"

QV_MicObtainer::~QV_MicObtainer() {}

void QV_MicObtainer::start() {}

void QV_MicObtainer::openDevice() {}

void QV_MicObtainer::poll() {}
