/*
 * Deletes a cockpit or icon menu record: its contents are cleared first, then the record itself is
 * freed.
 */
#include "cockpit/helpers.h"

#include "base/memory.h"
#include "cockpit/iconmenus.h"

void INS_DeleteCockpit(Cockpit* cockpit) {
    if (!cockpit) return;
    INS_ClearCockpit(cockpit);
    Int_FreeRecord(cockpit, 0);
}

void INS_DeleteObjectList(IconMenu* menu) {
    if (!menu) return;
    INS_MenuDeleteItems(menu);
    INS_DropTrackedObject(nullptr);
    Int_FreeRecord(menu, 0);
}
