// Two exports declared as a host's own headers may declare them: PT2D and INSTRUCTION as classes,
// where the library's headers make them structs. The Microsoft ABI spells the key in the name,
// so this links only because the DLLs export both spellings; other ABIs leave the key out.
// Kept apart from the library's headers, which declare the types the other way.
#include <platform/export.h>

#include <cstdint>

class PT2D;
class OBJECT;
class INSTRUCTION;

FLUXPAINT_API unsigned char ATexGetDimension(const char* fileName, PT2D* size, long* depth);
STAGEWIRE_API unsigned long AddInstruction(OBJECT* object, INSTRUCTION* instruction);

// size receives the width and height as two 32-bit values, as PT2D lays them out.
unsigned char DimensionAsClass(const char* fileName, int32_t size[2], long* depth) {
  return ATexGetDimension(fileName, reinterpret_cast<PT2D*>(size), depth);
}

// words are the instruction's two 32-bit words, as INSTRUCTION lays them out.
unsigned long AddInstructionAsClass(void* object, uint32_t words[2]) {
  return AddInstruction(static_cast<OBJECT*>(object), reinterpret_cast<INSTRUCTION*>(words));
}
