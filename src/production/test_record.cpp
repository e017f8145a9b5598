#include "production/test_record.h"

#include "production/record_address.h"
#include "production/sql_test_record.h"

namespace production {

TestRecord::~TestRecord() = default;

std::unique_ptr<TestRecord> TestRecord::open(const QString& where, QString* error, Missing missing) {
    auto record = std::make_unique<SqlTestRecord>();
    if (!record->open(parseRecordAddress(where), error, missing)) return nullptr;
    return record;
}

}  // namespace production
