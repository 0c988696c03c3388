-- The schema quillon_dz as lines of text, one per column, constraint, index, trigger,
-- function and right, sorted, so that two databases compare with diff. Column order and
-- object ids are left out; everything else that a release sets is in.
SELECT line FROM (
    SELECT format('column %s.%s %s%s%s%s', c.relname, a.attname, format_type(a.atttypid, a.atttypmod),
                  CASE WHEN a.attnotnull THEN ' not null' ELSE '' END,
                  CASE a.attidentity WHEN 'd' THEN ' identity' WHEN 'a' THEN ' identity always' ELSE '' END,
                  coalesce(' default ' || pg_get_expr(d.adbin, d.adrelid), '')) AS line
    FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid
    LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum
    WHERE c.relnamespace = 'quillon_dz'::regnamespace AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped
    UNION ALL
    SELECT format('constraint %s.%s %s%s%s', c.relname, k.conname, pg_get_constraintdef(k.oid),
                  CASE WHEN k.convalidated THEN '' ELSE ' (not validated)' END,
                  CASE WHEN k.condeferrable THEN ' deferrable' ELSE '' END)
    FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid
    WHERE c.relnamespace = 'quillon_dz'::regnamespace
    UNION ALL
    SELECT 'index ' || pg_get_indexdef(i.indexrelid)
    FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid WHERE c.relnamespace = 'quillon_dz'::regnamespace
    UNION ALL
    SELECT 'trigger ' || pg_get_triggerdef(t.oid)
    FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid
    WHERE c.relnamespace = 'quillon_dz'::regnamespace AND NOT t.tgisinternal
    UNION ALL
    SELECT format('function %s %s volatility %s definer %s settings %s owner %s body %s', p.oid::regprocedure,
                  pg_get_function_result(p.oid), p.provolatile, p.prosecdef, p.proconfig, p.proowner::regrole, md5(p.prosrc))
    FROM pg_proc p WHERE p.pronamespace = 'quillon_dz'::regnamespace
    UNION ALL
    SELECT format('right %s on function %s from %s', a.privilege_type, p.oid::regprocedure, coalesce(a.grantee::regrole::text, 'PUBLIC'))
    FROM pg_proc p, aclexplode(coalesce(p.proacl, acldefault('f', p.proowner))) a
    WHERE p.pronamespace = 'quillon_dz'::regnamespace
    UNION ALL
    SELECT format('right %s on %s to %s', a.privilege_type, c.relname, coalesce(a.grantee::regrole::text, 'PUBLIC'))
    FROM pg_class c, aclexplode(coalesce(c.relacl, acldefault('r', c.relowner))) a
    WHERE c.relnamespace = 'quillon_dz'::regnamespace AND c.relkind IN ('r', 'S')
    UNION ALL
    SELECT format('right %s on %s.%s to %s', a.privilege_type, c.relname, att.attname, coalesce(a.grantee::regrole::text, 'PUBLIC'))
    FROM pg_class c JOIN pg_attribute att ON att.attrelid = c.oid, aclexplode(att.attacl) a
    WHERE c.relnamespace = 'quillon_dz'::regnamespace
    UNION ALL
    SELECT format('right %s on schema %s to %s', a.privilege_type, n.nspname, coalesce(a.grantee::regrole::text, 'PUBLIC'))
    FROM pg_namespace n, aclexplode(coalesce(n.nspacl, acldefault('n', n.nspowner))) a
    WHERE n.nspname IN ('quillon_dz', 'public')
    UNION ALL
    SELECT format('right %s on database to %s', a.privilege_type, coalesce(a.grantee::regrole::text, 'PUBLIC'))
    FROM pg_database d, aclexplode(coalesce(d.datacl, acldefault('d', d.datdba))) a
    WHERE d.datname = current_database()
) lines ORDER BY line;
