// Script lines: up to 16 per object, each bound to a plug-in function with its own values.
// Threads: no two calls into Stagewire may overlap, nor one beside a Fluxpaint call (the plug-in
// table, the running walk, the world and the current directory are shared): a host holds one
// lock around every call, and plug-in functions run under it. See the README's "Threads".
#pragma once
#include <platform/engine.h>
#include <platform/export.h>
#include <stagewire/dlr_plugin.h>
#include <cstddef>
#include <cstdint>

// What a function line's Target points at. The copy of the library's record comes first, so the
// line's function and every plug-in see a plain DLRFunction_t; the rest is Stagewire's own.
struct ScriptFunction_t {
  DLRFunction_t Function;  // the line's copy of the library's record
  // The type code of the value created for parameter i at creation (-1: nothing created, the
  // slot kept the library's pointer). Values are released by these, whatever the copy holds later.
  // Next to the copy's last members, which a line's end reads too.
  int8_t StorageType[32];
  bool Pooled;                    // the block was cut from the chunks a merge's lines share
  ScriptFunction_t* NextRetired;  // chains records whose release waits for a running walk
  char Library[32];  // the library name the line was added with, cut to 31 characters
};
static_assert(offsetof(ScriptFunction_t, Function) == 0, "the record copy starts the line's function");

// 0, or 13 when the object already has 16 lines (or a value cannot be allocated). Creates the
// table and sets Brain on first use. `library` is kept with the line for SaveScript.
STAGEWIRE_API unsigned long AddScriptLine(BASEOBJECT* object, DLRFunction_t* function, char* library);
// Adds a kind-1 line holding a copy of the instruction; 0, or 13 when the object has 16 lines.
STAGEWIRE_API unsigned long AddInstruction(OBJECT* object, INSTRUCTION* instruction);
// Sets the named parameter of every line bound to the named function (names match exactly, case
// distinguished). `data` points to a value of the parameter's type, or to text for code 22.
// Always 0.
STAGEWIRE_API unsigned long SetScriptLine(BASEOBJECT* object, char* function, char* parameter, void* data);
// Runs every function line of the object: phase 0 on a line's first run, 1 afterwards, 2 for a
// line whose State a function set to anything else. Instruction lines and lines without a
// callback are passed over.
STAGEWIRE_API void ScriptBrain(BASEOBJECT* object);
// Ends (phase 2) and removes line `index`, keeping the order of the others; 13 when there is no
// such line. The table stays, also when empty.
STAGEWIRE_API unsigned long DelScriptLine(OBJECT* object, long index);

// ---- Library-internal ----

// Between these, lines are made in blocks cut from chunks that are reused once every such line
// is released (MergeScene opens them for its records). Calls nest.
void OpenSceneLines();
void CloseSceneLines();
// A new empty table (LineCount 0), or null when memory runs out. Between OpenSceneLines and
// CloseSceneLines it is cut from the chunks too. Every table is made here and released by
// FreeScriptTable, which alone knows where its bytes came from.
ScriptTable_t* NewScriptTable();
void FreeScriptTable(ScriptTable_t* table);
// The value created for parameter `index` of a line's record (LineValue), or null when none was.
// The values lie one after another past the record, in parameter order, so the record keeps only
// their type codes.
void* LineValue(ScriptFunction_t* own, int index);
// Releases a line's Target and the values created for it, calling nothing. While a line's
// function is being called the release waits until that call's walk is over, so no record or
// table is freed under a running function and no address is reused during a walk.
void ReleaseScriptLine(ScriptLine_t* line);
// Ends every line of the object (phase 2, in table order), releases them and the table, and
// leaves ScriptTable null.
void EndScriptTable(BASEOBJECT* object);
// Asks for the memory that releasing the texts of the object's lines will touch, so that a walk
// ending many objects can ask for the next one's while it ends this one. Changes nothing.
void PrefetchScriptTexts(const BASEOBJECT* object);
// A record's name matches when its text is set, its stored length is `length` and the bytes are
// equal, case distinguished.
bool NameIs(const KQString& name, const char* text, size_t length);
