# Copyright (c) Kestrix developers.
"""The module's public surface as described: its names, and the methods of Kestrix in order."""

# Module attributes, in the order they are added.
PUBLIC = ["Credentials", "Config", "Kestrix", "all_greeks", "implied_volatility", "to_dataframe",
          "to_polars"]

OPTION = "symbol, exp_date, is_call, strike"
NEXT_EVENT_DOC = """Poll for the next VELA event.

Args:
    timeout_ms: Maximum time to wait in milliseconds.

Returns:
    A dict with a ``kind`` key, or None on timeout. Raises RuntimeError if streaming has
    not been started."""

# The streaming methods with their parameters and documentation, in the order the class lists
# them.
STREAMING = [
    ("start_streaming", "",
     "Start VELA streaming. Events are buffered; poll with ``next_event()``."),
    ("start_streaming_no_ohlcvc", "", "Start VELA streaming with OHLCVC derivation disabled."),
    ("is_streaming", "", "Whether the streaming connection is active."),
    ("subscribe_quotes", "symbol", "Subscribe to quote data for a stock symbol."),
    ("subscribe_trades", "symbol", "Subscribe to trade data for a stock symbol."),
    ("subscribe_open_interest", "symbol", "Subscribe to open interest data for a stock symbol."),
    ("subscribe_option_quotes", OPTION, "Subscribe to quote data for an option contract."),
    ("subscribe_option_trades", OPTION, "Subscribe to trade data for an option contract."),
    ("subscribe_option_open_interest", OPTION,
     "Subscribe to open interest data for an option contract."),
    ("subscribe_full_trades", "sec_type",
     "Subscribe to all trades for a security type (full trade stream)."),
    ("unsubscribe_quotes", "symbol", "Unsubscribe from quote data for a stock symbol."),
    ("unsubscribe_trades", "symbol", "Unsubscribe from trade data for a stock symbol."),
    ("unsubscribe_open_interest", "symbol",
     "Unsubscribe from open interest data for a stock symbol."),
    ("unsubscribe_option_quotes", OPTION, "Unsubscribe from quote data for an option contract."),
    ("unsubscribe_option_trades", OPTION, "Unsubscribe from trade data for an option contract."),
    ("contract_map", "", "Get the current contract map (server-assigned IDs -> contract strings)."),
    ("contract_lookup", "id", "Look up a single contract by its server-assigned ID."),
    ("active_subscriptions", "", "Get a snapshot of currently active subscriptions."),
    ("next_event", "timeout_ms", NEXT_EVENT_DOC),
    ("stop_streaming", "", "Stop streaming (historical remains active)."),
]

# Every endpoint method with its parameters, in the order the class lists them.
ENDPOINTS = [
    ("stock_list_symbols", ""),
    ("stock_list_dates", "request_type, symbol"),
    ("stock_snapshot_ohlc", "symbols"),
    ("stock_snapshot_trade", "symbols"),
    ("stock_snapshot_quote", "symbols"),
    ("stock_snapshot_market_value", "symbols"),
    ("stock_history_eod", "symbol, start_date, end_date"),
    ("stock_history_ohlc", "symbol, date, interval"),
    ("stock_history_ohlc_range", "symbol, start_date, end_date, interval"),
    ("stock_history_trade", "symbol, date"),
    ("stock_history_quote", "symbol, date, interval"),
    ("stock_history_trade_quote", "symbol, date"),
    ("stock_at_time_trade", "symbol, start_date, end_date, time_of_day"),
    ("stock_at_time_quote", "symbol, start_date, end_date, time_of_day"),
    ("option_list_symbols", ""),
    ("option_list_dates", "request_type, symbol, expiration, strike, right"),
    ("option_list_expirations", "symbol"),
    ("option_list_strikes", "symbol, expiration"),
    ("option_list_contracts", "request_type, symbol, date"),
    ("option_snapshot_ohlc", "CONTRACT"),
    ("option_snapshot_trade", "CONTRACT"),
    ("option_snapshot_quote", "CONTRACT"),
    ("option_snapshot_open_interest", "CONTRACT"),
    ("option_snapshot_market_value", "CONTRACT"),
    ("option_snapshot_greeks_implied_volatility", "CONTRACT"),
    ("option_snapshot_greeks_all", "CONTRACT"),
    ("option_snapshot_greeks_first_order", "CONTRACT"),
    ("option_snapshot_greeks_second_order", "CONTRACT"),
    ("option_snapshot_greeks_third_order", "CONTRACT"),
    ("option_history_eod", "CONTRACT, start_date, end_date"),
    ("option_history_ohlc", "CONTRACT, date, interval"),
    ("option_history_trade", "CONTRACT, date"),
    ("option_history_quote", "CONTRACT, date, interval"),
    ("option_history_trade_quote", "CONTRACT, date"),
    ("option_history_open_interest", "CONTRACT, date"),
    ("option_history_greeks_eod", "CONTRACT, start_date, end_date"),
    ("option_history_greeks_all", "CONTRACT, date, interval"),
    ("option_history_trade_greeks_all", "CONTRACT, date"),
    ("option_history_greeks_first_order", "CONTRACT, date, interval"),
    ("option_history_trade_greeks_first_order", "CONTRACT, date"),
    ("option_history_greeks_second_order", "CONTRACT, date, interval"),
    ("option_history_trade_greeks_second_order", "CONTRACT, date"),
    ("option_history_greeks_third_order", "CONTRACT, date, interval"),
    ("option_history_trade_greeks_third_order", "CONTRACT, date"),
    ("option_history_greeks_implied_volatility", "CONTRACT, date, interval"),
    ("option_history_trade_greeks_implied_volatility", "CONTRACT, date"),
    ("option_at_time_trade", "CONTRACT, start_date, end_date, time_of_day"),
    ("option_at_time_quote", "CONTRACT, start_date, end_date, time_of_day"),
    ("index_list_symbols", ""),
    ("index_list_dates", "symbol"),
    ("index_snapshot_ohlc", "symbols"),
    ("index_snapshot_price", "symbols"),
    ("index_snapshot_market_value", "symbols"),
    ("index_history_eod", "symbol, start_date, end_date"),
    ("index_history_ohlc", "symbol, start_date, end_date, interval"),
    ("index_history_price", "symbol, date, interval"),
    ("index_at_time_price", "symbol, start_date, end_date, time_of_day"),
    ("calendar_open_today", ""),
    ("calendar_on_date", "date"),
    ("calendar_year", "year"),
    ("interest_rate_history_eod", "symbol, start_date, end_date"),
]
ENDPOINTS = [(name, params.replace("CONTRACT", "symbol, expiration, strike, right"))
             for name, params in ENDPOINTS]
FRAMES = [
    ("stock_history_eod_df", "symbol, start_date, end_date",
     "Fetch stock EOD history and return a pandas DataFrame."),
    ("stock_history_ohlc_df", "symbol, date, interval",
     "Fetch stock OHLC history and return a pandas DataFrame."),
    ("stock_history_trade_df", "symbol, date",
     "Fetch stock trade history and return a pandas DataFrame."),
    ("stock_history_quote_df", "symbol, date, interval",
     "Fetch stock quote history and return a pandas DataFrame."),
]


# The streaming methods, `shutdown`, the endpoint methods, then the DataFrame methods: 86.
METHODS = ([name for name, _, _ in STREAMING] + ["shutdown"] + [name for name, _ in ENDPOINTS]
           + [name for name, _, _ in FRAMES])
