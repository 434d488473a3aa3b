object UnknownHandler: TUnknownHandler
  object Timer: TTimer
    Interval = 100
    OnTimer = NoSuchHandler
  end
end
