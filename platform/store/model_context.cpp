/*
 * Keeps a working set of model objects over a SQLite connection of its own, and moves changes
 * between those objects, the store and the other contexts of the same container. Reads go through
 * a weak registry keyed by entity index and primary key, so a row that already has a live object
 * yields that same object. Edits set bits in an object's change mask and queue it in `pending`; a
 * save writes the queue in one transaction, then clears the bits and broadcasts the changed rows.
 * Changes from other contexts wait in a mutex-guarded inbox and are applied when this context next
 * fetches, looks up a model, saves or processes pending changes.
 */
#include "platform/store/model_context.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

#include "core/log.h"
#include "platform/store/container_state.h"
#include "platform/store/model_container.h"
#include "platform/store/row_image.h"
#include "platform/store/sqlite_support.h"

#include <sqlite3.h>

namespace korvello::store {

namespace {

// A function-local static is built on first use, so the logger does not depend on the
// initialisation order of other globals.
const Logger& logger() {
  static const Logger log("com.korvello.Storage", "ModelContext");
  return log;
}

using detail::quotedIdentifier;

// The primary key comes first and the properties follow in entity order. Reading and inserting
// both rely on this: property 0 is result column 1, and in an INSERT it is parameter 2, because
// parameters count from 1.
std::string columnList(const Entity& entity) {
  std::string sql = "\"pk\"";
  for (const auto& p : entity.properties()) sql += ", " + quotedIdentifier(p.name);
  return sql;
}

// Throws for an unknown name, so a predicate or sort key that names no property fails before its
// SQL is run.
std::size_t requireProperty(const Entity& entity, const std::string& name) {
  auto index = entity.propertyIndex(name);
  if (!index) throw std::invalid_argument("no property " + name + " in " + entity.name());
  return *index;
}

// Brings a date into its stored form. The SQL operands, the in-memory comparison and
// `saveAttributes` share this step, so a date compares the same way on each path.
Value normalizedOperand(const Property& property, const Value& value) {
  if (auto date = std::get_if<Date>(&value); date && property.type == AttributeType::date) return storedDate(*date);
  return value;
}

// Comparisons read "present and compares so", in SQL as in memory, so that
// negation needs no three-valued logic.
void compileSql(const Predicate::Node& node, const Entity& entity, std::string& sql, std::vector<Value>& binds) {
  using Kind = Predicate::Node::Kind;
  switch (node.kind) {
    case Kind::compare: {
      auto index = requireProperty(entity, node.property);
      // `node.op` is used as an index, so this order must match the numeric values of
      // `Predicate::Op`.
      static constexpr const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
      std::string column = quotedIdentifier(node.property);
      sql += "(" + column + " IS NOT NULL AND " + column + " " + ops[static_cast<int>(node.op)] + " ?)";
      // Operands are collected in the order their question marks are written, left to right
      // through the recursion; `fetch` binds them by that position.
      binds.push_back(normalizedOperand(entity.property(index), node.value));
      return;
    }
    case Kind::isAbsent:
      requireProperty(entity, node.property);
      sql += "(" + quotedIdentifier(node.property) + " IS NULL)";
      return;
    case Kind::allOf:
    case Kind::anyOf: {
      // An empty group would give the invalid SQL "()". The constants agree with `evaluate`, where
      // `std::all_of` over nothing is true and `std::any_of` over nothing is false.
      if (node.operands.empty()) {
        sql += node.kind == Kind::allOf ? "1" : "0";
        return;
      }
      sql += "(";
      for (std::size_t i = 0; i < node.operands.size(); ++i) {
        if (i > 0) sql += node.kind == Kind::allOf ? " AND " : " OR ";
        compileSql(node.operands[i].node(), entity, sql, binds);
      }
      sql += ")";
      return;
    }
    case Kind::negate:
      sql += "(NOT ";
      compileSql(node.operands.front().node(), entity, sql, binds);
      sql += ")";
      return;
  }
}

// `valueOf(index)` gives the object's current value of a property.
template <class ValueOf>
bool evaluate(const Predicate::Node& node, const Entity& entity, const ValueOf& valueOf) {
  using Kind = Predicate::Node::Kind;
  switch (node.kind) {
    case Kind::compare: {
      auto index = requireProperty(entity, node.property);
      const Value& v = valueOf(index);
      // An absent value fails every comparison, even `notEqual`, so its negation holds. For "not
      // (year < 2000)" with no year, this gives false and then true; the SQL gives 0 AND NULL,
      // which is 0, and NOT turns it into 1.
      if (isAbsent(v)) return false;
      int c = compareValues(v, normalizedOperand(entity.property(index), node.value));
      switch (node.op) {
        case Predicate::Op::equal: return c == 0;
        case Predicate::Op::notEqual: return c != 0;
        case Predicate::Op::less: return c < 0;
        case Predicate::Op::lessOrEqual: return c <= 0;
        case Predicate::Op::greater: return c > 0;
        case Predicate::Op::greaterOrEqual: return c >= 0;
      }
      return false;
    }
    case Kind::isAbsent: return isAbsent(valueOf(requireProperty(entity, node.property)));
    case Kind::allOf:
      return std::all_of(node.operands.begin(), node.operands.end(),
                         [&](const Predicate& p) { return evaluate(p.node(), entity, valueOf); });
    case Kind::anyOf:
      return std::any_of(node.operands.begin(), node.operands.end(),
                         [&](const Predicate& p) { return evaluate(p.node(), entity, valueOf); });
    case Kind::negate: return !evaluate(node.operands.front().node(), entity, valueOf);
  }
  return false;
}

}  // namespace

// Holds the state behind the context. The vectors indexed by entity follow the schema's entity
// order, so an index from `entityIndex` fits all of them.
struct ModelContext::Impl {
  ModelContainer* container = nullptr;
  std::shared_ptr<detail::ContainerState> state;
  detail::Database db;
  // Shared with the container state, which lists the inboxes of its contexts. `changes` may only
  // be touched while holding the inbox's own mutex.
  std::shared_ptr<detail::Inbox> inbox = std::make_shared<detail::Inbox>();
  // Objects of this context by entity index and primary key; the context does
  // not keep unchanged objects alive.
  std::vector<std::unordered_map<std::int64_t, std::weak_ptr<PersistentModel>>> registry;
  // Objects with unsaved changes (inserted, changed or deleted), kept alive.
  std::vector<std::shared_ptr<PersistentModel>> pending;
  // Consulted by `processPendingChanges` alone; an explicit `save` writes regardless.
  bool autosave = true;
  // Per entity index: changes made in this context, counted from `origin`,
  // which keeps the generations of different contexts apart.
  std::vector<std::uint64_t> localChanges;
  std::uint64_t origin = 0;
  // Prepared statements by their exact SQL text. References to map elements survive later
  // insertions, so a statement in use stays valid while another is prepared.
  std::unordered_map<std::string, detail::Statement> statements;
  detail::RowArena rows;

  // Prepares a text once and reuses it. The reset matters because an earlier use may have ended in
  // an exception or an early return, before its own reset. Asking for the same text while still
  // stepping through it would restart that loop. `failureKind` counts only when the text is first
  // prepared.
  detail::Statement& statement(const std::string& sql, StoreError::Kind failureKind) {
    auto it = statements.find(sql);
    if (it == statements.end()) it = statements.emplace(sql, db.prepare(sql, failureKind)).first;
    it->second.reset();
    return it->second;
  }

  std::size_t entityIndex(const Entity& entity) const {
    auto index = state->schema.entityIndex(entity);
    if (!index) throw std::invalid_argument("entity " + entity.name() + " is not in the container's schema");
    return *index;
  }

  // Returns null both for a key never seen and for one whose object has died; callers then treat
  // the row as not loaded.
  std::shared_ptr<PersistentModel> registered(std::size_t entityIndex, std::int64_t key) {
    auto& map = registry[entityIndex];
    auto it = map.find(key);
    if (it == map.end()) return nullptr;
    // An expired entry stays: the next materialisation of the row reuses it.
    return it->second.lock();
  }

  // Makes the current row (properties from column 1) an object of this
  // context and registers it in `entry`, the registry's slot for its key.
  std::shared_ptr<PersistentModel> materialize(ModelContext& owner, const Entity& entity, detail::Statement& row,
                                               std::int64_t key, std::weak_ptr<PersistentModel>& entry) {
    // Column 0 is the primary key, already read by the caller, hence the start at column 1.
    auto object = entity.materialize(BackingData{&entity, key, {}, detail::RowImage::read(row, 1, entity, rows)});
    object->context_ = &owner;
    // Marks the object as having a row, which makes a later save issue an UPDATE instead of an
    // INSERT.
    object->persisted_ = true;
    entry = object;
    return object;
  }

  void countChange(const Entity& entity) { ++localChanges[entityIndex(entity)]; }

  // The release pairs with the acquire load in `changeGeneration`. The counter lives in the shared
  // state, so a save here also moves the generations of the container's other contexts.
  void countSaved(std::size_t index) { state->savedChanges[index].fetch_add(1, std::memory_order_release); }

  // `pending_` mirrors membership of `pending`, which keeps an object from being queued twice
  // without a search. The object must already be owned by a `shared_ptr`, or `shared_from_this`
  // throws.
  void markPending(PersistentModel& object) {
    if (object.pending_) return;
    object.pending_ = true;
    pending.push_back(object.shared_from_this());
  }

  // The queue may hold the last strong reference, so a caller that goes on using the object must
  // own one itself, as `applyInbox` and `deleteModel` do.
  void dropPending(PersistentModel& object) {
    if (!object.pending_) return;
    object.pending_ = false;
    std::erase_if(pending, [&](const auto& p) { return p.get() == &object; });
  }

  // Takes the whole batch by swapping under the lock and applies it after releasing it, so
  // contexts that deliver changes are not held up while objects are updated.
  void applyInbox() {
    std::vector<detail::RowChange> changes;
    {
      std::lock_guard lock(inbox->mutex);
      changes.swap(inbox->changes);
    }
    for (auto& change : changes) {
      auto object = registered(change.entityIndex, change.primaryKey);
      // Rows without a live object need no update: they are read afresh from the store when next
      // materialised.
      if (!object) continue;
      // A deletion elsewhere beats unsaved changes here. The object leaves the queue as well, or
      // the next save would try to update a row that is gone.
      if (change.deleted) {
        object->deleted_ = true;
        dropPending(*object);
        object->context_ = nullptr;
        registry[change.entityIndex].erase(change.primaryKey);
        continue;
      }
      for (auto& [property, value] : change.values) {
        // An unsaved change of this context wins over the other's save.
        if (object->changedMask_ & (std::uint64_t{1} << property)) continue;
        object->registrar_.withMutation(property, [&] { object->storeValue(property, std::move(value)); });
      }
    }
  }
};

// Opens a separate connection to the container's file and sizes the per-entity tables. The inbox
// is published last, once the tables that incoming changes index into have their size.
ModelContext::ModelContext(ModelContainer& container) : impl_(std::make_unique<Impl>()) {
  impl_->container = &container;
  impl_->state = container.state_;
  impl_->db = detail::Database::open(impl_->state->path, detail::Database::Mode::readWrite, StoreError::Kind::unreadable);
  // Every commit reaches the disk before save returns: nothing saved is lost
  // on a crash or power cut.
  impl_->db.exec("PRAGMA synchronous=FULL", StoreError::Kind::readFailed);
  // Sorting a whole library happens in memory: a larger cache and in-memory
  // temporary storage keep the sorter from spilling to temporary files, and
  // mapping the file saves a read call per page.
  impl_->db.exec("PRAGMA cache_size=-32768", StoreError::Kind::readFailed);
  impl_->db.exec("PRAGMA temp_store=MEMORY", StoreError::Kind::readFailed);
  // The limit is in bytes: 268435456 is 256 MiB. SQLite reads pages beyond it in the ordinary way.
  impl_->db.exec("PRAGMA mmap_size=268435456", StoreError::Kind::readFailed);
  impl_->registry.resize(impl_->state->schema.entities().size());
  impl_->localChanges.resize(impl_->state->schema.entities().size());
  // A context's generations start 2^40 above those of the context made before it.
  static std::atomic<std::uint64_t> contexts{0};
  // Relaxed order is enough, since only a distinct number is needed. The first context gets 0, the
  // second 1 << 40, the third 2 << 40.
  impl_->origin = contexts.fetch_add(1, std::memory_order_relaxed) << 40;
  // The list of inboxes is shared by the container's contexts, so it is extended under the state's
  // mutex.
  std::lock_guard lock(impl_->state->mutex);
  impl_->state->inboxes.push_back(impl_->inbox);
}

// Detaches the objects that outlive the context, since their `context_` is a plain pointer that
// would otherwise dangle. Nothing is saved here; changes still pending are not written.
ModelContext::~ModelContext() {
  for (auto& map : impl_->registry) {
    for (auto& [key, weak] : map) {
      if (auto object = weak.lock()) {
        object->context_ = nullptr;
        object->pending_ = false;
      }
    }
  }
}

ModelContainer& ModelContext::container() const { return *impl_->container; }

// Inserting an object already in this context does nothing. Otherwise it receives a key at once
// but no row until `save`, and related objects that belong to no context yet are inserted along
// with it.
void ModelContext::insert(const std::shared_ptr<PersistentModel>& object) {
  if (object->context_ == this) return;
  if (object->context_ != nullptr) throw std::invalid_argument("the object belongs to another context");
  if (object->deleted_) throw std::invalid_argument("a deleted object cannot be inserted");
  auto index = impl_->entityIndex(object->entity());
  ++impl_->localChanges[index];
  // The key exists before the row does, so other objects can already store it as a reference.
  object->primaryKey_ = impl_->state->allocatePrimaryKey(index);
  object->context_ = this;
  object->persisted_ = false;
  // All bits set: every property of a new object counts as unsaved until a save clears the mask.
  object->changedMask_ = ~std::uint64_t{0};
  impl_->registry[index][*object->primaryKey_] = object;
  impl_->markPending(*object);
  // The object is registered and has its key before its targets are visited, which ends cycles. If
  // A refers to B and B to A, inserting A inserts B; B then finds A with a context, does not
  // insert it again and just stores A's key.
  for (auto& [property, target] : object->pendingTargets_) {
    if (target->deleted_) continue;
    if (target->context_ == nullptr) insert(target);
    object->storage(property) = *target->primaryKey_;
  }
}

// Looks in the registry first and queries only on a miss. An object deleted here but not yet saved
// gives null although its row still exists. The inbox is not applied here; `model` does that
// before calling.
std::shared_ptr<PersistentModel> ModelContext::resolve(const Entity& entity, std::int64_t primaryKey) {
  auto index = impl_->entityIndex(entity);
  if (auto object = impl_->registered(index, primaryKey)) return object->deleted_ ? nullptr : object;
  auto& stmt = impl_->statement("SELECT " + columnList(entity) + " FROM " + quotedIdentifier(entity.name()) + " WHERE \"pk\" = ?",
                                StoreError::Kind::readFailed);
  stmt.bindInt64(1, primaryKey);
  if (!stmt.step(StoreError::Kind::readFailed)) return nullptr;
  // The registry slot is created only now, after a row was found, so lookups of missing keys leave
  // no empty slots behind.
  auto object = impl_->materialize(*this, entity, stmt, primaryKey, impl_->registry[index][primaryKey]);
  // Ends the read; an unfinished SELECT would keep the connection's read transaction open.
  stmt.reset();
  return object;
}

// Applying the inbox first keeps a row deleted by another context from being answered with its old
// object.
std::shared_ptr<PersistentModel> ModelContext::model(const PersistentIdentifier& id) {
  impl_->applyInbox();
  return resolve(*id.entity, id.primaryKey);
}

// Selects by the stored values, maps the rows to this context's objects, then corrects the result
// for unsaved changes and sorts it, unless the store has already ordered and cut it.
std::vector<std::shared_ptr<PersistentModel>> ModelContext::fetch(const Entity& entity,
                                                                  const FetchDescriptor& descriptor) {
  impl_->applyInbox();
  auto index = impl_->entityIndex(entity);
  std::vector<std::size_t> sortIndexes;
  // Resolving the sort properties up front also rejects unknown names before they could reach the
  // ORDER BY clause.
  for (const auto& key : descriptor.sortBy) sortIndexes.push_back(requireProperty(entity, key.property));

  bool hasPendingOfEntity = std::any_of(impl_->pending.begin(), impl_->pending.end(),
                                        [&](const auto& o) { return &o->entity() == &entity; });

  std::string sql = "SELECT " + columnList(entity) + " FROM " + quotedIdentifier(entity.name());
  std::vector<Value> binds;
  if (descriptor.predicate) {
    sql += " WHERE ";
    compileSql(descriptor.predicate->node(), entity, sql, binds);
  }
  // With a limit and no unsaved changes of this entity the store orders and
  // cuts; otherwise the rows come unordered and are ordered here, which for
  // a whole library is much cheaper than the store's sorter moving every row.
  bool storeOrders = !hasPendingOfEntity && descriptor.fetchLimit.has_value();
  if (storeOrders) {
    sql += " ORDER BY ";
    for (const auto& key : descriptor.sortBy) sql += quotedIdentifier(key.property) + (key.ascending ? " ASC, " : " DESC, ");
    // The primary key breaks ties, so the order is total and a limit cuts at the same place each
    // time. The in-memory sort ends with the same rule.
    sql += "\"pk\" ASC";
    if (descriptor.fetchLimit) sql += " LIMIT " + std::to_string(*descriptor.fetchLimit);
  }

  std::vector<std::shared_ptr<PersistentModel>> result;
  auto& registry = impl_->registry[index];
  // The registry keeps a slot for every row it has seen: its size is the
  // best guess of how many rows a whole-table fetch returns.
  if (!descriptor.predicate) {
    // With 500 known rows and a limit of 10 this reserves 26 places, without a limit 516; with an
    // empty registry it reserves 16.
    result.reserve(std::min<std::size_t>(descriptor.fetchLimit.value_or(registry.size()), registry.size()) + 16);
  }
  if (registry.empty()) registry.reserve(1024);
  auto& stmt = impl_->statement(sql, StoreError::Kind::readFailed);
  for (std::size_t i = 0; i < binds.size(); ++i) stmt.bind(static_cast<int>(i) + 1, binds[i]);
  while (stmt.step(StoreError::Kind::readFailed)) {
    std::int64_t key = stmt.columnInt64(0);
    auto& entry = registry[key];
    // A live object is used as it is and the fetched columns are ignored, so its unsaved values
    // survive the fetch.
    auto object = entry.lock();
    if (!object) object = impl_->materialize(*this, entity, stmt, key, entry);
    // Objects deleted here keep their row until the save, so the query still finds them.
    if (object->deleted_) continue;
    result.push_back(std::move(object));
  }
  stmt.reset();
  if (storeOrders) return result;

  if (hasPendingOfEntity) {
    // Objects changed here are judged by their unsaved values; inserted ones join.
    const Predicate::Node* predicate = descriptor.predicate ? &descriptor.predicate->node() : nullptr;
    auto matches = [&](const PersistentModel& o) {
      return !predicate || evaluate(*predicate, entity, [&o](std::size_t i) -> const Value& { return o.stored(i); });
    };
    // Objects with an empty mask are not tested again: the WHERE clause has already judged the
    // values they hold.
    std::erase_if(result, [&](const auto& o) { return o->changedMask_ != 0 && !matches(*o); });
    // Inserted objects have no row yet, so the query cannot have returned them and none is added
    // twice.
    for (const auto& o : impl_->pending) {
      if (&o->entity() == &entity && !o->persisted_ && !o->deleted_ && matches(*o)) result.push_back(o);
    }
  }
  // The same order as the store's (`compareValues` follows SQLite's), over
  // keys gathered once: no value is decoded and no object is touched while
  // sorting.
  const std::size_t keyCount = sortIndexes.size();
  // One flat array, row after row: key k of row a sits at a * keyCount + k. With two sort keys,
  // the second key of row 3 is at 3 * 2 + 1 = 7.
  std::vector<detail::ValueView> keys;
  keys.reserve(result.size() * keyCount);
  std::vector<std::int64_t> primaryKeys;
  primaryKeys.reserve(result.size());
  for (const auto& object : result) {
    for (auto property : sortIndexes) keys.push_back(object->view(property));
    primaryKeys.push_back(*object->primaryKey_);
  }
  // Sorts positions rather than objects, so `keys` and `primaryKeys` stay aligned with `result`.
  std::vector<std::size_t> order(result.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < keyCount; ++k) {
      int c = detail::compareViews(keys[a * keyCount + k], keys[b * keyCount + k]);
      if (c != 0) return descriptor.sortBy[k].ascending ? c < 0 : c > 0;
    }
    return primaryKeys[a] < primaryKeys[b];
  });
  // The cut has to follow the sort, since inserted objects were appended at the end and may belong
  // anywhere.
  if (descriptor.fetchLimit && order.size() > *descriptor.fetchLimit) order.resize(*descriptor.fetchLimit);
  std::vector<std::shared_ptr<PersistentModel>> sorted;
  sorted.reserve(order.size());
  // Each position occurs once in `order`, so moving out of `result` never reads an emptied slot.
  for (auto i : order) sorted.push_back(std::move(result[i]));
  return sorted;
}

// An object without a context is merely flagged. One that was never stored is forgotten at once;
// one with a row stays registered and queued until `save` deletes the row. In the last two cases
// the references to it from live objects are then cleared.
void ModelContext::deleteModel(const std::shared_ptr<PersistentModel>& object) {
  if (object->deleted_) return;
  if (object->context_ == nullptr) {
    object->deleted_ = true;
    return;
  }
  if (object->context_ != this) throw std::invalid_argument("the object belongs to another context");
  object->deleted_ = true;
  auto index = impl_->entityIndex(object->entity());
  ++impl_->localChanges[index];
  std::int64_t key = *object->primaryKey_;
  if (!object->persisted_) {
    // Never stored: forgetting it is the whole deletion.
    impl_->dropPending(*object);
    impl_->registry[index].erase(key);
    object->context_ = nullptr;
  } else {
    impl_->markPending(*object);
  }
  // Delete rule nullify for this context's objects; save does it for the rows.
  for (std::size_t e = 0; e < impl_->state->schema.entities().size(); ++e) {
    const Entity& source = *impl_->state->schema.entities()[e];
    for (std::size_t p = 0; p < source.properties().size(); ++p) {
      const Property& property = source.property(p);
      if (property.kind != Property::Kind::toOne || property.destination != object->entity().name()) continue;
      // Referrers are gathered first and changed after the walk, so `setRelatedObject` does not
      // run while the registry map is being iterated.
      std::vector<std::shared_ptr<PersistentModel>> referrers;
      for (auto& [k, weak] : impl_->registry[e]) {
        auto referrer = weak.lock();
        if (!referrer || referrer->deleted_) continue;
        auto current = referrer->view(p);
        auto target = std::get_if<std::int64_t>(&current.scalar);
        // A relation can show up as a stored key or as a pending target object, so both are
        // checked.
        if ((target && *target == key) || referrer->pendingTarget(p) == object) referrers.push_back(referrer);
      }
      for (auto& referrer : referrers) referrer->setRelatedObject(p, nullptr);
    }
  }
}

// Each property owns one bit of the 64-bit mask: property 3 sets the value 8. The index must stay
// below 64, as a larger shift is undefined.
void ModelContext::objectChanged(PersistentModel& object, std::size_t property) {
  impl_->countChange(object.entity());
  object.changedMask_ |= std::uint64_t{1} << property;
  impl_->markPending(object);
}

bool ModelContext::hasChanges() const { return !impl_->pending.empty(); }

// Writes the queue in two passes inside one transaction, inserts and updates first, deletions
// second. In-memory flags, counters, the broadcast and the notice follow only after the commit, so
// a failed save announces nothing.
void ModelContext::save() {
  impl_->applyInbox();
  if (impl_->pending.empty()) return;
  const auto& schema = impl_->state->schema;
  auto& db = impl_->db;
  constexpr auto kWrite = StoreError::Kind::writeFailed;
  std::vector<detail::RowChange> changes;

  SaveNotice notice;
  // IMMEDIATE takes the write lock at the start, so a conflict with another writer surfaces before
  // any row is touched.
  db.exec("BEGIN IMMEDIATE", kWrite);
  try {
    for (const auto& object : impl_->pending) {
      if (object->deleted_) continue;
      const Entity& entity = object->entity();
      auto index = impl_->entityIndex(entity);
      std::int64_t key = *object->primaryKey_;
      detail::RowChange change{index, key, false, {}};
      if (!object->persisted_) {
        std::string sql = "INSERT INTO " + quotedIdentifier(entity.name()) + " (" + columnList(entity) + ") VALUES (?";
        for (std::size_t i = 0; i < entity.properties().size(); ++i) sql += ", ?";
        sql += ")";
        auto& stmt = impl_->statement(sql, kWrite);
        stmt.bindInt64(1, key);
        for (std::size_t i = 0; i < entity.properties().size(); ++i) {
          // Parameter 1 is the primary key, so property 0 goes to parameter 2.
          stmt.bind(static_cast<int>(i) + 2, object->stored(i));
        }
        stmt.step(kWrite);
        stmt.reset();
        notice.insertedOrDeleted.insert(entity.name());
        notice.writtenRows.push_back({&entity, key});
        continue;  // other contexts find new rows by fetching
      }
      if (object->changedMask_ == 0) continue;
      std::string sql = "UPDATE " + quotedIdentifier(entity.name()) + " SET ";
      std::vector<std::size_t> changed;
      // Only changed columns are named, which leaves alone what other contexts saved in the rest
      // of the row. With properties a, b, c and mask 5 (bits 0 and 2), the text sets "a" and "c",
      // and the key is bound at position 3.
      for (std::size_t i = 0; i < entity.properties().size(); ++i) {
        if (!(object->changedMask_ & (std::uint64_t{1} << i))) continue;
        sql += (changed.empty() ? "" : ", ") + quotedIdentifier(entity.property(i).name) + " = ?";
        changed.push_back(i);
      }
      sql += " WHERE \"pk\" = ?";
      auto& stmt = impl_->statement(sql, kWrite);
      int position = 1;
      for (auto i : changed) {
        stmt.bind(position++, object->stored(i));
        change.values.emplace_back(i, object->stored(i));
        notice.changedProperties.insert(entity.name() + "." + entity.property(i).name);
      }
      stmt.bindInt64(position, key);
      stmt.step(kWrite);
      stmt.reset();
      changes.push_back(std::move(change));
      notice.writtenRows.push_back({&entity, key});
    }
    // Deletions come after the writes so that clearing references also reaches rows inserted or
    // updated by this same save.
    for (const auto& object : impl_->pending) {
      if (!object->deleted_ || !object->persisted_) continue;
      const Entity& entity = object->entity();
      std::int64_t key = *object->primaryKey_;
      for (std::size_t e = 0; e < schema.entities().size(); ++e) {
        const Entity& source = *schema.entities()[e];
        for (std::size_t p = 0; p < source.properties().size(); ++p) {
          const Property& property = source.property(p);
          if (property.kind != Property::Kind::toOne || property.destination != entity.name()) continue;
          std::string column = quotedIdentifier(property.name);
          // The referring rows must be listed before the UPDATE: once the column is NULL, nothing
          // tells which rows pointed at the deleted key, and the other contexts could not be
          // informed.
          auto& select = impl_->statement(
              "SELECT \"pk\" FROM " + quotedIdentifier(source.name()) + " WHERE " + column + " = ?", kWrite);
          select.bindInt64(1, key);
          while (select.step(kWrite)) {
            changes.push_back({e, select.columnInt64(0), false, {{p, Value()}}});
            notice.changedProperties.insert(source.name() + "." + property.name);
          }
          select.reset();
          auto& update = impl_->statement(
              "UPDATE " + quotedIdentifier(source.name()) + " SET " + column + " = NULL WHERE " + column + " = ?", kWrite);
          update.bindInt64(1, key);
          update.step(kWrite);
          update.reset();
        }
      }
      auto& stmt = impl_->statement("DELETE FROM " + quotedIdentifier(entity.name()) + " WHERE \"pk\" = ?", kWrite);
      stmt.bindInt64(1, key);
      stmt.step(kWrite);
      stmt.reset();
      changes.push_back({impl_->entityIndex(entity), key, true, {}});
      notice.insertedOrDeleted.insert(entity.name());
    }
    db.exec("COMMIT", kWrite);
  } catch (...) {
    // Nothing of this save stays in the store; the objects keep their values.
    try {
      // SQLite may already have rolled back by itself, in which case this fails. That error is
      // swallowed so that the caller sees the one that stopped the save.
      db.exec("ROLLBACK", kWrite);
    } catch (const StoreError&) {
    }
    // The queue and the change masks are still untouched here, so a later save can try the same
    // changes again.
    throw;
  }

  for (const auto& object : impl_->pending) {
    object->pending_ = false;
    object->changedMask_ = 0;
    if (object->deleted_) {
      impl_->registry[impl_->entityIndex(object->entity())].erase(*object->primaryKey_);
      object->context_ = nullptr;
      object->persisted_ = false;
    } else {
      object->persisted_ = true;
    }
  }
  // One flag per entity raises its counter once per save, however many rows were written. The
  // second loop adds entities touched only by the clearing of references.
  std::vector<bool> saved(schema.entities().size(), false);
  for (const auto& object : impl_->pending) saved[impl_->entityIndex(object->entity())] = true;
  for (const auto& change : changes) saved[change.entityIndex] = true;
  for (std::size_t e = 0; e < saved.size(); ++e) {
    if (saved[e]) impl_->countSaved(e);
  }
  // Must come after the loops above, which still read the queue; clearing it may destroy objects
  // nobody else holds.
  impl_->pending.clear();
  impl_->state->broadcast(impl_->inbox.get(), changes);
  detail::announceSave(impl_->state, std::move(notice));
}

// Writes the given attributes straight to the row in a transaction of their own. Other unsaved
// changes of the object, and other queued objects, stay pending.
void ModelContext::saveAttributes(PersistentModel& object, const std::vector<std::pair<std::size_t, Value>>& values) {
  constexpr auto kWrite = StoreError::Kind::writeFailed;
  if (object.context_ != this || !object.persisted_ || object.deleted_ || !object.primaryKey_) {
    throw StoreError(kWrite, impl_->db.path(), "the object has no saved row in this context");
  }
  if (values.empty()) return;
  impl_->applyInbox();
  const Entity& entity = object.entity();
  std::vector<Value> normalizedValues;
  std::string sql = "UPDATE " + quotedIdentifier(entity.name()) + " SET ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Property& property = entity.property(values[i].first);
    assert(property.kind == Property::Kind::attribute);
    // The row, the object and the broadcast receive this same normalised value.
    normalizedValues.push_back(normalizedOperand(property, values[i].second));
    sql += (i == 0 ? "" : ", ") + quotedIdentifier(property.name) + " = ?";
  }
  sql += " WHERE \"pk\" = ?";
  std::int64_t key = *object.primaryKey_;
  auto& db = impl_->db;
  db.exec("BEGIN IMMEDIATE", kWrite);
  try {
    auto& stmt = impl_->statement(sql, kWrite);
    int position = 1;
    for (const auto& value : normalizedValues) stmt.bind(position++, value);
    stmt.bindInt64(position, key);
    stmt.step(kWrite);
    stmt.reset();
    // A row deleted by another context leaves nothing to update.
    if (sqlite3_changes(db.handle()) != 1) throw StoreError(kWrite, db.path(), "the object's row is gone");
    db.exec("COMMIT", kWrite);
  } catch (...) {
    try {
      db.exec("ROLLBACK", kWrite);
    } catch (const StoreError&) {
    }
    throw;
  }

  detail::RowChange change{impl_->entityIndex(entity), key, false, {}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::size_t property = values[i].first;
    // The object changes only after the commit, so a failed write leaves its values and its mask
    // as they were.
    object.registrar_.withMutation(property, [&] { object.storage(property) = normalizedValues[i]; });
    // The store now holds this value, so it is no longer an unsaved change.
    object.changedMask_ &= ~(std::uint64_t{1} << property);
    change.values.emplace_back(property, normalizedValues[i]);
  }
  // With other bits still set, the object has more to save and stays queued.
  if (object.pending_ && object.changedMask_ == 0) {
    object.pending_ = false;
    std::erase_if(impl_->pending, [&](const auto& pending) { return pending.get() == &object; });
  }
  impl_->countSaved(change.entityIndex);
  impl_->state->broadcast(impl_->inbox.get(), {change});
  SaveNotice notice;
  for (const auto& [property, value] : values) notice.changedProperties.insert(entity.name() + "." + entity.property(property).name);
  notice.writtenRows.push_back({&entity, key});
  detail::announceSave(impl_->state, std::move(notice));
}

// Applies incoming changes even when autosave is off. A failed autosave is logged instead of
// thrown, and the changes remain queued for the next call; exceptions other than `StoreError` pass
// through.
void ModelContext::processPendingChanges() {
  impl_->applyInbox();
  if (!impl_->autosave || impl_->pending.empty()) return;
  try {
    save();
  } catch (const StoreError& error) {
    logger().error("Autosave failed: {}", error.what());
  }
}

// Adds this context's unsaved activity to the saves counted in the shared state. With origin 1 <<
// 40, three local changes and two saves, the result is (1 << 40) + 5. Both counters only go up, so
// an equal value from the same context means that neither has moved.
std::uint64_t ModelContext::changeGeneration(const Entity& entity) const {
  const std::size_t index = impl_->entityIndex(entity);
  return impl_->origin + impl_->localChanges[index] +
         impl_->state->savedChanges[index].load(std::memory_order_acquire);
}

bool ModelContext::autosaveEnabled() const { return impl_->autosave; }
void ModelContext::setAutosaveEnabled(bool enabled) { impl_->autosave = enabled; }

}  // namespace korvello::store
