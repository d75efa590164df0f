#pragma once
// `corv undo`: moves the organizer's newest logged move back, in this
// process, without the service.

namespace corv {

// Writes "Restaurado: {}" or "Erro: {}" and returns the exit status.
int run_undo();

}  // namespace corv
