-- Accounts, their friends and other keys, the bans, and the lease of each account in play.
-- Every text is the 8-bit text of the account files, one byte per character: the server's
-- connections speak LATIN1, so each byte keeps its value.

-- One row per account file. `name` is the name the account is found by (the file's name without
-- ".ini"); the "Account" section's keys have a column each, holding the key's text exactly as
-- stored (NULL: the file has no such key), so that a value a load reads as 0 (Access=300) is kept
-- as it was. `version` goes up by one with every write, so that a save can tell whether the row
-- is still the one it loaded; a deleted and re-created account is a new row (a new id).
CREATE TABLE accounts (
  id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name         text NOT NULL CHECK (name ~ '^[A-Za-z0-9_ ]+$' AND length(name) <= 255),
  name_key     text,
  password     text,
  points       text,
  access       text,
  email        text,
  location     text,
  message      text,
  guild        text,
  guild_access text,
  website      text,
  real_name    text,
  avatar       text,
  registered   text,
  version      bigint NOT NULL DEFAULT 1
);
-- Names are found without regard to letter case, and one name is one account whatever its case.
CREATE UNIQUE INDEX accounts_name_key ON accounts (lower(name));
-- Each account made or deleted is announced on the channel "parlowen_accounts" ("+NAME" or
-- "-NAME"), so that each lobby keeps its index of the names current.
CREATE FUNCTION accounts_named() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    PERFORM pg_notify('parlowen_accounts', '+' || NEW.name);
  ELSE
    PERFORM pg_notify('parlowen_accounts', '-' || OLD.name);
  END IF;
  RETURN NULL;
END
$$;
CREATE TRIGGER accounts_named AFTER INSERT OR DELETE ON accounts
  FOR EACH ROW EXECUTE FUNCTION accounts_named();

-- The friend list ("Friends": FriendCount and the keys 1..FriendCount) in the order the names
-- were added: position 1, 2, ... A "Friends" section of another layout is kept in account_keys.
CREATE TABLE friends (
  account_id bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  position   integer NOT NULL CHECK (position >= 1),
  name       text NOT NULL,
  PRIMARY KEY (account_id, position)
);

-- Every other key of an account file (another section, a key of "Account" without a column), in
-- the file's order, so that moving accounts between the files and the database loses nothing.
CREATE TABLE account_keys (
  account_id bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  position   integer NOT NULL,
  section    text NOT NULL,
  key        text NOT NULL,
  value      text NOT NULL,
  PRIMARY KEY (account_id, position)
);

-- The ban list in the order the bans were made: ordered by id, which never changes, so a
-- listing's numbers stay those of the same bans while other lobbies add more. Every change is
-- announced on the channel "parlowen_bans", so that each lobby keeps its copy current.
CREATE TABLE bans (
  id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  address_part text NOT NULL,
  banned_by    text NOT NULL,
  banned_at    timestamptz NOT NULL DEFAULT now()
);
CREATE FUNCTION bans_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('parlowen_bans', '');
  RETURN NULL;
END
$$;
CREATE TRIGGER bans_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON bans
  FOR EACH STATEMENT EXECUTE FUNCTION bans_changed();

-- The lobby an account is in play on, until it lets go or the lease runs out (a lobby that
-- stopped without letting go). Times are the database's, so lobbies need not agree on a clock.
CREATE TABLE leases (
  account_id bigint PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  lobby      text NOT NULL CHECK (lobby <> ''),
  expires_at timestamptz NOT NULL
);
CREATE INDEX leases_lobby ON leases (lobby);
