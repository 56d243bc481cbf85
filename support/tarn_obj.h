#pragma once
// The family's own object identifiers (and a few foreign ones OpenSSL 3.0
// may lack), registered with OpenSSL's process-wide object table.
//
// Registration is idempotent by lookup: an OID OpenSSL (or anyone) already
// knows is reused with its NID; a new one is created; when its short or long
// name is already taken by another object, it is created without the taken
// names. Nothing is ever removed from the table. Other code finds these
// objects by OID text (OBJ_txt2nid), never by a fixed NID.

struct TarnOwnOid
{
    const char* oid;
    const char* shortName;  // null: none
    const char* longName;   // null: none
};
// The sixteen rows, in registration order.
extern const TarnOwnOid kTarnOwnOids[16];

// 0 when all sixteen resolve afterwards (also when they did already), -1
// otherwise. Returns 0 at once while this library's own-OIDs flag is set;
// sets it on success. Leaves the error queue as it found it.
int TARN_Obj_AddAll();

// The own-OIDs flag of this library; TARN_OpenSSL_Crypto_Cleanup clears it.
int TARN_Obj_Flag();
void TARN_Obj_ClearFlag();
